// write_until_done: the one loop that hands a buffer to write(2), or to a
// call like it (send(2)), until all of it is taken: the terminal's frames and
// its handback, the redirected console output, and the channels' writes.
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
  none,                // a write waits or fails by itself (a file, a blocking descriptor)
  after_refusal,       // non-blocking: a write refused for want of room (EAGAIN)
                       // waits for room, then the loop goes on
  before_each_write,   // blocking, yet a write could wait (a pipe, a device):
                       // each write follows a wait for room and is at most
                       // PIPE_BUF bytes, which a pipe with room takes at once
  after_interruption,  // blocking, its writes interrupted by a timer: a write
                       // that a signal interrupted (EINTR) or that stopped
                       // short is followed by a wait for room, which looks
                       // at the stop, as a refusal (EAGAIN) is
};

/// Hands the `size` bytes at `data` to `write_call(bytes, count)` (a
/// write(2) or its like: the count taken, or -1 with errno) until all are
/// taken. A write that a signal interrupts is made again (after a wait for
/// room with RoomCheck::after_interruption), unless a stop has been asked
/// for: then the loop ends with EINTR, so that a write nobody takes never
/// holds up the end a signal asks for. `wait_for_room()` is called as
/// `check` says and returns false to give up. The loop ends early on any
/// other error, on a write that takes nothing, and when the wait gives up
/// (EAGAIN, but before a write of RoomCheck::before_each_write: no error).
/// Async-signal-safe when both calls are.
template <typename WriteCall, typename WaitForRoom>
WriteResult write_until_done_by(WriteCall&& write_call, const char* data, std::size_t size,
                                RoomCheck check, WaitForRoom&& wait_for_room) {
  WriteResult result;
  const bool interrupted_waits = check == RoomCheck::after_interruption;
  const bool refusal_waits = check == RoomCheck::after_refusal || interrupted_waits;
  while (result.written < size) {
    std::size_t chunk = size - result.written;
    if (check == RoomCheck::before_each_write) {
      if (!wait_for_room()) break;
      if (chunk > PIPE_BUF) chunk = PIPE_BUF;
    }
    const ssize_t n = write_call(data + result.written, chunk);
    bool wait = false;
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
      wait = interrupted_waits && static_cast<std::size_t>(n) < chunk;
    } else if (n == 0) {
      break;
    } else if (errno == EINTR && interrupted_waits) {
      wait = true;
    } else if (errno == EINTR && stop_asked() == 0) {
      continue;
    } else if ((errno == EAGAIN || errno == EWOULDBLOCK) && refusal_waits) {
      wait = true;
    } else {
      result.error = errno;
      break;
    }
    if (wait && result.written < size && !wait_for_room()) {
      result.error = EAGAIN;
      break;
    }
  }
  return result;
}

/// The same on `fd` with write(2).
template <typename WaitForRoom>
WriteResult write_until_done(int fd, const char* data, std::size_t size, RoomCheck check,
                             WaitForRoom&& wait_for_room) {
  return write_until_done_by(
      [fd](const char* bytes, std::size_t count) { return ::write(fd, bytes, count); }, data, size,
      check, wait_for_room);
}

/// The same for a descriptor that needs no wait for room (RoomCheck::none).
inline WriteResult write_until_done(int fd, const char* data, std::size_t size) {
  return write_until_done(fd, data, size, RoomCheck::none, [] { return false; });
}

}  // namespace nublo
