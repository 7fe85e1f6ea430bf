// ReadAhead: a file's blocks read from any offset, the block after the one
// given read on a helper thread meanwhile, so that the copy does not wait
// for it. Both runs read ahead through it: the screen run's InputReader and
// the batch run's BlockPump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "channels/background_io.h"
#include "system/page_buffer.h"

namespace nublo {

class ReadAhead {
 public:
  static constexpr int most_buffers = 4;
  static constexpr std::int64_t no_limit = std::numeric_limits<std::int64_t>::max();

  /// Blocks of `block_size` of the file `fd` (read by offset, never by its
  /// own offset, which stays as it is) in two buffers of its own, each made
  /// when it is first needed, the second only when a block is read ahead.
  /// Nothing is read ahead from `limit` on.
  ReadAhead(int fd, std::size_t block_size, std::int64_t limit = no_limit);
  /// The same in buffers lent to it (two to four, each of block_size),
  /// taken in turn: with three or more, the blocks given before the last
  /// (one, or two with four) stay as they were while the next is read.
  ReadAhead(int fd, std::size_t block_size, std::span<char* const> lent);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  /// Waits for the block being read, if any, before the buffers go.
  ~ReadAhead();

  /// The block at `offset`: the one read ahead when it is that one and
  /// whole (a short one may be the end of the file, which must be looked
  /// for again now, as it may have grown since), else read now. Returns its
  /// bytes (0 at the end), or -1 with errno: the helper's own error when its
  /// read of this block failed. Throws std::bad_alloc when there is no
  /// memory for a buffer.
  long fill(std::int64_t offset);
  /// Starts reading the block after the one given on the helper, when it
  /// was whole and ends before the limit. Without the memory for the buffer
  /// or the thread, nothing is read ahead; neither is made for a file that,
  /// as it stands, ends within the block given.
  void read_next();

  /// The block that fill() gave: its bytes, from start() up to end().
  const char* data() const { return buffers_[current_]; }
  std::int64_t start() const { return start_; }
  std::int64_t end() const { return end_; }

 private:
  // The buffer at `index`, made when this owns its buffers; null without
  // the memory.
  char* buffer(int index);

  const int fd_;
  const std::size_t block_size_;
  const std::int64_t limit_;
  int count_ = 2;
  char* buffers_[most_buffers] = {};
  PageBuffer owned_[2];
  int current_ = 0;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  // The block read on the helper: from next_start_, while next_reading_.
  std::unique_ptr<BackgroundIo> helper_;
  std::int64_t next_start_ = -1;
  bool next_reading_ = false;
};

}  // namespace nublo
