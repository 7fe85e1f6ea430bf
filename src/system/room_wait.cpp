/*
 * Waits until a descriptor takes output. Once a stop is seen, a deadline is set and later calls
 * keep it; its passing, or an error on the descriptor, gives gone.
 */
#include "system/room_wait.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace nublo {

RoomWait::Result RoomWait::wait(int fd) {
  sigset_t all;
  sigset_t old;
  // Signals stay blocked from before the look at the stop until ppoll puts the old mask back
  // atomically, so one arriving in between interrupts ppoll instead of being missed.
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &old);
  const auto now = std::chrono::steady_clock::now();
  if (stop_ != nullptr && *stop_ && !deadline_) deadline_ = now + stop_drain_limit;
  timespec timeout{};
  if (deadline_) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline_ - now);
    if (left.count() <= 0) {
      ::sigprocmask(SIG_SETMASK, &old, nullptr);
      return Result::gone;
    }
    timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
  }
  pollfd p{fd, POLLOUT, 0};
  const int ready = ::ppoll(&p, 1, deadline_ ? &timeout : nullptr, &old);
  const int error = errno;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (ready < 0) return error == EINTR ? Result::interrupted : Result::gone;
  if (ready == 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return Result::gone;
  return Result::room;
}

}  // namespace nublo
