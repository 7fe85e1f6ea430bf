// write_until_done: the one loop that hands a buffer to write(2) until all of
// it is taken: the terminal's frames and its handback, the redirected
// console output, and the channels' writes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

#include "system/stop.h"

namespace nublo {

struct WriteResult {
  std::size_t written = 0;
  int error = 0;  // 0 when the system stopped short without an error
};

/// How the loop meets a descriptor that may have no room.
enum class RoomCheck {
  none,               // a write waits or fails by itself (a file, a blocking descriptor)
  after_refusal,      // non-blocking: a write refused for want of room (EAGAIN)
                      // waits for room, then the loop goes on
  before_each_write,  // blocking, yet a write could wait (a pipe, a device):
                      // each write follows a wait for room and is at most
                      // PIPE_BUF bytes, which a pipe with room takes at once
};

/// Writes the `size` bytes at `data` on `fd`. A write that a signal
/// interrupts is made again, unless a stop has been asked for: then the loop
/// ends with EINTR, so that a write nobody takes never holds up the end a
/// signal asks for. `wait_for_room()` is called as `check` says and returns
/// false to give up. The loop ends early on any other error, on a write that
/// takes nothing, and when the wait gives up. Async-signal-safe when
/// `wait_for_room` is.
template <typename WaitForRoom>
WriteResult write_until_done(int fd, const char* data, std::size_t size, RoomCheck check,
                             WaitForRoom&& wait_for_room) {
  WriteResult result;
  while (result.written < size) {
    std::size_t chunk = size - result.written;
    if (check == RoomCheck::before_each_write) {
      if (!wait_for_room()) break;
      if (chunk > PIPE_BUF) chunk = PIPE_BUF;
    }
    const ssize_t n = ::write(fd, data + result.written, chunk);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno == EINTR && stop_asked() == 0) {
      continue;
    } else if ((errno == EAGAIN || errno == EWOULDBLOCK) && check == RoomCheck::after_refusal) {
      if (!wait_for_room()) {
        result.error = EAGAIN;
        break;
      }
    } else {
      result.error = errno;
      break;
    }
  }
  return result;
}

/// The same for a descriptor that needs no wait for room (RoomCheck::none).
inline WriteResult write_until_done(int fd, const char* data, std::size_t size) {
  return write_until_done(fd, data, size, RoomCheck::none, [] { return false; });
}

}  // namespace nublo
