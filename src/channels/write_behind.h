// WriteBehind: a batch written on the writer's thread while the next one
// fills: the spare buffer the batch goes out from, the thread, and how many
// bytes are under way. Both are made at the first hand-over, so that a copy
// that never hands one over needs neither. The screen run's output queue
// hands it its batches, the batch run's block pump its blocks' outputs.
#pragma once

#include <cstddef>
#include <memory>

#include "channels/background_io.h"
#include "channels/output_bytes.h"
#include "system/page_buffer.h"

namespace nublo {

class WriteBehind {
 public:
  WriteBehind() = default;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  /// The write under way reads the spare buffer: it ends before the buffer goes.
  ~WriteBehind() { thread_.reset(); }

  /// How many bytes are under way; 0 when nothing is.
  std::size_t in_flight() const { return in_flight_; }
  /// Hands what waits in `bytes` to the thread, to be written on `handle`,
  /// and gives `bytes` the spare buffer to fill meanwhile. False, nothing
  /// changed, when there is no memory for the spare buffer or the thread.
  bool start(OutputBytes& bytes, int handle);
  /// Hands `size` bytes at `data` to the thread, to be written on
  /// `handle`: for a caller that keeps its own buffers, whose bytes stay as
  /// they are until finish(). False, nothing started, when there is no
  /// memory for the thread.
  bool start(const char* data, std::size_t size, int handle);

  struct Finished {
    std::size_t size = 0;  // the bytes that were under way
    WriteResult result;
  };
  /// Waits for the write under way.
  Finished finish();

 private:
  // The thread, made at the first hand-over; false without the memory.
  bool make_thread();

  PageBuffer spare_;
  std::size_t spare_size_ = 0;
  std::unique_ptr<BackgroundIo> thread_;
  std::size_t in_flight_ = 0;
};

}  // namespace nublo
