// RedirectedOutput: what the console writes when standard output is not the
// console: plain bytes into a buffer of our own, written out in large blocks,
// with the column count that the fitting rule needs.
#pragma once

#include <csignal>
#include <cstddef>
#include <string_view>
#include <vector>

#include "system/room_wait.h"

namespace nublo {

class RedirectedOutput {
 public:
  /// Writes to `fd`. `stop`, when given, is the flag that a terminating
  /// signal sets: a write that waits for room on a pipe or a device never
  /// outlasts a stop by more than RoomWait::stop_drain_limit.
  explicit RedirectedOutput(int fd, const volatile std::sig_atomic_t* stop = nullptr,
                            std::size_t capacity = 64 * 1024);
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
  // Not a regular file: a write can wait for room, so the wait is made in
  // ppoll, which a stop ends, and each write is at most PIPE_BUF bytes.
  bool may_block_ = false;
  RoomWait room_;
  std::vector<char> buffer_;
  std::size_t fill_ = 0;
  long column_ = 1;
  bool broken_ = false;
};

}  // namespace nublo
