// OutputBytes: the bytes of a channel's text that wait to go out, in a
// page-aligned buffer that starts as one 512-byte piece and grows to a batch
// only as the copy needs it, and the count of the run's text that went out
// before them. When they go out is OutputQueue's to say; how, the output's
// (OutputTarget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "system/page_buffer.h"

namespace nublo {

// Text for a file goes out in writes of this many bytes, each ending at a
// multiple of this size in the text the run appends.
inline constexpr std::size_t output_buffer_size = 512;
// While the copy batches its writes, this many bytes can wait to be written:
// the output of 640 KiB of input, form feeds doubled. The buffer grows to
// this only as a batch needs it, so that a small input's copy needs no more
// than its own output.
inline constexpr std::size_t batch_buffer_size = 1280 * 1024 + 1024;

class OutputBytes {
 public:
  /// Room for one piece. Throws RunFailure 7 when there is no memory for it.
  OutputBytes();

  char* data() { return buffer_.get(); }
  /// How many bytes wait, from data() on.
  std::size_t fill() const { return fill_; }
  /// How many the buffer holds.
  std::size_t size() const { return size_; }
  /// Bytes of the run's text that went out.
  std::int64_t written() const { return written_; }

  /// One byte more; the buffer must have room for it.
  void put(char byte) { buffer_[fill_++] = byte; }
  /// `count` bytes were put in place, at data() + fill().
  void put_in_place(std::size_t count) { fill_ += count; }
  /// Makes the buffer hold `size` bytes, no more than batch_buffer_size, the
  /// bytes that wait kept; false when there is no memory for it.
  bool grow(std::size_t size);

  /// The first `count` of the bytes that wait went out; the rest move to
  /// the front and wait on.
  void went_out(std::size_t count);
  /// `count` bytes of the run's text went out from a batch handed over to
  /// be written behind, no longer waiting here.
  void went_out_behind(std::size_t count) { written_ += static_cast<std::int64_t>(count); }
  /// The bytes that wait are dropped.
  void drop() { fill_ = 0; }
  /// The buffer is exchanged for `other`, of `other_size` bytes, and
  /// nothing waits: `other` holds what waited.
  void exchange_buffer(PageBuffer& other, std::size_t& other_size);

 private:
  PageBuffer buffer_;
  std::size_t size_;
  std::size_t fill_ = 0;
  std::int64_t written_ = 0;
};

}  // namespace nublo
