// RedirectedOutput: what the console writes when standard output is not the
// console: plain bytes into a buffer of our own, written out in large blocks,
// with the column count that the fitting rule needs. A write that must wait
// for room waits in the one wait, the stop and the keyboard watched and the
// screen drawn meanwhile; a batch run writes its lines through it too.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "system/signal_safe_wait.h"

namespace nublo {

class RedirectedOutput {
 public:
  /// Writes to `fd`. Once a stop is asked for (system/stop.h), the waits for
  /// room on a pipe or a device last at most SignalSafeWait::stop_drain_limit
  /// in all.
  explicit RedirectedOutput(int fd, std::size_t capacity = 64 * 1024);
  /// Writes out what is buffered, as after drain_on_key_or_stop().
  ~RedirectedOutput();

  /// What the waits for room watch and do besides the stop. A key there
  /// (one that the hooks' key_ends_wait reports) leaves the bytes at most
  /// SignalSafeWait::stop_drain_limit more, then flush() throws KeyStop,
  /// once; a keyboard that hangs up ends the run as a hang-up does.
  void set_wait_hooks(WaitHooks hooks);
  /// The run is ending: a key during a wait for room only starts that last
  /// second, and flush() throws nothing.
  void drain_on_key_or_stop() { key_or_stop_drains_ = true; }
  RedirectedOutput(const RedirectedOutput&) = delete;
  RedirectedOutput& operator=(const RedirectedOutput&) = delete;

  // Console text: bytes 10 and 13 become CR LF; the column follows.
  void write_text(std::string_view text);
  void write_line_end();
  // Bytes exactly as given (the failure report, the wait prompt).
  void write_plain(std::string_view bytes);

  // The column the next byte lands in, counted from the last CR LF.
  long column() const { return column_; }
  // The errno of the write that failed, once one has (ENOSPC for a write
  // that took nothing, EAGAIN for a wait that gave up); 0 before.
  int failed_write() const { return failed_write_; }

  // Hands what is buffered to the system. A write that fails is ignored: the
  // bytes are lost, the run goes on. Throws KeyStop after a key during a
  // wait for room, unless the run is ending.
  void flush();

 private:
  void put(char byte) {
    if (fill_ == buffer_.size()) flush();
    buffer_[fill_++] = byte;
  }
  void track_column(unsigned char byte);
  // Waits until `fd_` takes more; false when it will take nothing more.
  bool wait_for_room();
  void write_out();

  int fd_;
  // Not a regular file: a write can wait for room, so the wait is made
  // first, in the signal-safe wait, and each write is at most PIPE_BUF bytes.
  bool may_block_ = false;
  // Nothing writes later what a wait leaves: a key or a stop drains at once.
  SignalSafeWait room_wait_{WaitPhase::ending};
  WaitHooks hooks_;
  bool key_or_stop_drains_ = false;
  // A key during a wait for room, for which flush() has not thrown yet.
  bool key_to_throw_ = false;
  std::vector<char> buffer_;
  std::size_t fill_ = 0;
  long column_ = 1;
  bool broken_ = false;
  int failed_write_ = 0;
};

}  // namespace nublo
