// What the fuzz targets share: a broken invariant stops the run with its text
// (the fuzzer keeps the input that did it), and a reader that takes the
// fuzzer's bytes from the front as small numbers and byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define NUBLO_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::nublo::fuzz::broken(#condition, __FILE__, __LINE__))

namespace nublo::fuzz {

[[noreturn]] inline void broken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

// Reads the input from the front; past its end every number is 0 and every
// string empty, so any input is a complete script.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ == size_; }

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  std::int16_t int16() {
    const auto low = byte();
    const auto high = byte();
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
  }

  std::int32_t int32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return static_cast<std::int32_t>(value);
  }

  // Up to `count` bytes, fewer at the end of the input.
  std::string_view bytes(std::size_t count) {
    const std::size_t n = count < size_ - at_ ? count : size_ - at_;
    const std::string_view text(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace nublo::fuzz
