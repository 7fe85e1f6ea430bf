// InterruptingTimer: while one lives, the process's interval timer
// (ITIMER_REAL) sends SIGALRM at least every 100 ms to a handler set without
// SA_RESTART, so that a blocking read or write on a descriptor the run shares
// with its caller, and so may not make non-blocking (a terminal, a pipe),
// comes back (EINTR, or short) and its caller can look at the stop.
#pragma once

#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

#include "system/scoped_signal_handler.h"

namespace nublo {

/// Lives around one blocking call (call_interrupted_every_interval()). The
/// timer's own SIGALRM does nothing but interrupt the call; one that another
/// process sends asks for a stop, as SIGALRM does at any other time, unless
/// the caller left it ignored. At its end the timer and the handler found
/// are put back. Where the handler cannot be set the timer is not started,
/// and the call blocks as it would.
class InterruptingTimer {
 public:
  static constexpr std::chrono::milliseconds interval{100};

  InterruptingTimer() noexcept;
  ~InterruptingTimer();
  InterruptingTimer(const InterruptingTimer&) = delete;
  InterruptingTimer& operator=(const InterruptingTimer&) = delete;

  /// Whether the timer runs.
  bool running() const { return running_; }

 private:
  ScopedSignalHandler handler_;
  bool running_ = false;
  itimerval before_{};
};

/// Makes `call` (a read or a write) while an InterruptingTimer lives; its
/// result, errno as the call left it.
template <typename Call>
auto call_interrupted_every_interval(Call&& call) {
  int error = 0;
  const auto result = [&] {
    const InterruptingTimer timer;
    const auto made = call();
    error = errno;
    return made;
  }();
  errno = error;
  return result;
}

}  // namespace nublo
