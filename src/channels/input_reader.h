// InputReader: the reading side of a byte-access channel: its read position,
// its more-data flag, and a read-ahead block that spares a system call per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace nublo {

class InputReader {
 public:
  // Bytes read ahead from a positioned file in one system call.
  static constexpr std::size_t block_size = 64 * 1024;
  // The read position may not pass this.
  static constexpr std::int64_t position_limit = INT32_MAX;

  // A positioned reader reads the file at its read position (a file); an
  // unpositioned one takes what the descriptor gives next (a device, a pipe).
  InputReader(int fd, bool positioned, bool device, std::int64_t position = 0);

  // Reads up to count (at least 1) bytes; fewer only at the end of the file.
  // Throws RunFailure: the host's refusal, or 63 when the read position would
  // pass position_limit; after a failure position and more_data are unchanged.
  std::string read(std::size_t count) {
    if (count == 1 && position_ < block_end_ && position_ >= block_start_ &&
        position_ < position_limit) {
      ++position_;
      more_data_ = true;
      return std::string(1, block_[static_cast<std::size_t>(position_ - 1 - block_start_)]);
    }
    return read_slow(count);
  }

  bool more_data() const { return more_data_; }
  std::int64_t position() const { return position_; }

 private:
  std::string read_slow(std::size_t count);
  std::string read_positioned(std::size_t count);
  std::string read_unpositioned(std::size_t count);
  // Fills the block from offset; returns the bytes it holds, or -1 with errno.
  long fill_block(std::int64_t offset);
  void advance(std::size_t received, std::size_t asked);
  [[noreturn]] void fail(int error) const;

  int fd_;
  bool positioned_;
  bool device_;
  bool more_data_ = true;
  std::int64_t position_;
  std::unique_ptr<char[]> block_;
  // The block holds the file's bytes from block_start_ up to block_end_.
  std::int64_t block_start_ = 0;
  std::int64_t block_end_ = 0;
};

}  // namespace nublo
