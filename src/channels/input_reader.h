// InputReader: the reading side of a byte-access channel: its read position,
// its more-data flag, and a read-ahead block that spares a system call per
// byte and hands the copy its bytes in spans, the next block of a file being
// read on a thread meanwhile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "channels/read_ahead.h"
#include "system/page_buffer.h"

namespace nublo {

class PipeWaits;

class InputReader {
 public:
  // Bytes read ahead from a positioned file in one system call; at this
  // size the system's work per call is small beside its copying, and the
  // two blocks leave room in the run's memory for larger output batches
  // (bench/compare.sh measures it).
  static constexpr std::size_t block_size = 64 * 1024;
  // The read position may not pass this.
  static constexpr std::int64_t position_limit = INT32_MAX;

  // A positioned reader reads the file at its read position (a file); an
  // unpositioned one takes what the descriptor gives next (a device, a pipe).
  InputReader(int fd, bool positioned, bool device, std::int64_t position = 0);
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;
  // The block being read ahead, if any, is waited for before the blocks go.
  ~InputReader();

  // A pipe or a device is waited for there before each read, so that a
  // key or a stop ends a wait for bytes that do not come. Without it, the
  // read itself waits.
  void wait_with(PipeWaits* waits) { waits_ = waits; }

  // Reads up to count (at least 1) bytes; fewer only at the end of the file.
  // Throws RunFailure: the host's refusal, or 63 when the read position would
  // pass position_limit; after a failure position and more_data are unchanged.
  // A wait for a pipe or a device that a key or a stop ends throws KeyStop
  // or SignalEnd, with nothing read.
  std::string read(std::size_t count) {
    if (count == 1 && position_ < block_end_ && position_ >= block_start_ &&
        position_ < position_limit) {
      ++position_;
      more_data_ = true;
      return std::string(1, block_data_[static_cast<std::size_t>(position_ - 1 - block_start_)]);
    }
    return read_slow(count);
  }

  // The bytes from the read position on that the block holds (the next
  // block is read when it holds none), never past position_limit. Empty when
  // only an ordinary read can tell what comes: the end, a fault, a pipe.
  // For a file, the block after the one given is read meanwhile, so that
  // the copy does not wait for it; a change another program makes to the
  // file is then seen from the block after that.
  std::string_view ahead() {
    if (position_ < block_start_ || position_ >= block_end_) {
      if (!reads_ahead() || fill_ahead(position_) <= 0) return {};
    }
    const std::int64_t end = std::min<std::int64_t>(block_end_, position_limit);
    if (end <= position_) return {};
    return {block_data_ + (position_ - block_start_), static_cast<std::size_t>(end - position_)};
  }
  // Whether ahead() reads the next block of a file on a thread meanwhile
  // (at the start, yes). It never does when the file, as it stands, ends
  // within the block given.
  void read_next_meanwhile(bool on) { read_next_meanwhile_ = on; }
  // Takes count bytes of ahead(), as count reads of one byte would.
  void take(std::size_t count) {
    position_ += static_cast<std::int64_t>(count);
    if (count > 0) more_data_ = true;
  }
  // Back to a read position that the block still holds.
  void rewind_to(std::int64_t position) {
    position_ = position;
    more_data_ = true;
  }

  bool positioned() const { return positioned_; }
  // A file, or a pipe, which only this reader takes bytes from; not a
  // device, whose bytes are each read when asked for.
  bool reads_ahead() const { return positioned_ || !device_; }
  bool more_data() const { return more_data_; }
  std::int64_t position() const { return position_; }

 private:
  std::string read_slow(std::size_t count);
  std::string read_positioned(std::size_t count);
  std::string read_unpositioned(std::size_t count);
  std::string read_stream(std::size_t count);
  // Fills the block from offset; returns the bytes it holds, or -1 with errno.
  long fill_block(std::int64_t offset);
  // fill_block() for ahead(), which starts reading the one after.
  long fill_ahead(std::int64_t offset);
  // Before a read of a pipe or a device: waits until it has bytes, or ends.
  void wait_for_bytes();
  // One read of what a pipe or a device has, after the wait for it.
  ssize_t read_waited(char* data, std::size_t size);
  void advance(std::size_t received, std::size_t asked);
  [[noreturn]] void fail(int error) const;

  PipeWaits* waits_ = nullptr;
  int fd_;
  bool positioned_;
  bool device_;
  bool more_data_ = true;
  std::int64_t position_;
  // A file's blocks, the next one read on a thread meanwhile.
  ReadAhead file_blocks_;
  // A pipe's or a device's block.
  PageBuffer stream_block_;
  bool read_next_meanwhile_ = true;
  // The block holds the file's bytes from block_start_ up to block_end_, at
  // block_data_.
  const char* block_data_ = nullptr;
  std::int64_t block_start_ = 0;
  std::int64_t block_end_ = 0;
};

}  // namespace nublo
