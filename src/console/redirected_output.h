// RedirectedOutput: what the console writes when standard output is not the
// console: plain bytes into a buffer of our own, written out in large blocks,
// with the column count that the fitting rule needs.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "system/signal_safe_wait.h"

namespace nublo {

class RedirectedOutput {
 public:
  /// Writes to `fd`. Once a stop is asked for (system/stop.h), the waits for
  /// room on a pipe or a device last at most SignalSafeWait::stop_drain_limit
  /// in all.
  explicit RedirectedOutput(int fd, std::size_t capacity = 64 * 1024);
  ~RedirectedOutput();
  RedirectedOutput(const RedirectedOutput&) = delete;
  RedirectedOutput& operator=(const RedirectedOutput&) = delete;

  // Console text: bytes 10 and 13 become CR LF; the column follows.
  void write_text(std::string_view text);
  void write_line_end();
  // Bytes exactly as given (the failure report, the wait prompt).
  void write_plain(std::string_view bytes);

  // The column the next byte lands in, counted from the last CR LF.
  long column() const { return column_; }

  // Hands what is buffered to the system. A write that fails is ignored: the
  // bytes are lost, the run goes on.
  void flush();

 private:
  void put(char byte) {
    if (fill_ == buffer_.size()) flush();
    buffer_[fill_++] = byte;
  }
  void track_column(unsigned char byte);
  // Waits until `fd_` takes more; false when it will take nothing more.
  bool wait_for_room();

  int fd_;
  // Not a regular file: a write can wait for room, so the wait is made
  // first, in the signal-safe wait, and each write is at most PIPE_BUF bytes.
  bool may_block_ = false;
  SignalSafeWait room_wait_{AtStop::drains};
  std::vector<char> buffer_;
  std::size_t fill_ = 0;
  long column_ = 1;
  bool broken_ = false;
};

}  // namespace nublo
