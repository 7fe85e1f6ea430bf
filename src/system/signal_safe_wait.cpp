/*
 * Waits in ppoll for a descriptor and perhaps the keyboard, and turns the outcome into a
 * WaitResult. A stop whose handler interrupts ppoll comes back as Woken::signal; the next call is
 * the one that sees the flag.
 */
#include "system/signal_safe_wait.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

#include "system/signal_mask.h"
#include "system/stop.h"

namespace nublo {
namespace {

timespec to_timespec(std::chrono::nanoseconds d) {
  // ppoll refuses a negative time with EINVAL, so a timeout already past becomes a look that
  // returns at once.
  if (d.count() < 0) d = std::chrono::nanoseconds::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((d - seconds).count())};
}

}  // namespace

bool WaitResult::ready_for_io() const {
  return woken == Woken::ready && !(revents & (POLLERR | POLLHUP | POLLNVAL));
}

WaitResult SignalSafeWait::wait(const WaitFor& what,
                                std::optional<std::chrono::nanoseconds> timeout) {
  const AllSignalsBlocked blocked;
  if (at_stop_ == AtStop::ends && stop_asked() != 0) return WaitResult{Woken::stop};
  // Whether the drain's deadline, not the caller's timeout, bounds this wait.
  bool drain_bounds = false;
  if (at_stop_ == AtStop::drains) {
    if (stop_asked() != 0) drain_.start(stop_drain_limit);
    if (drain_.started()) {
      const std::chrono::nanoseconds left = drain_.left();
      if (left.count() <= 0) return WaitResult{Woken::stop};
      // The shorter limit wins: with 300 ms of drain left and a timeout of 500 ms, the wait lasts
      // 300 ms and its end reports stop.
      if (!timeout || left < *timeout) {
        timeout = left;
        drain_bounds = true;
      }
    }
  }
  pollfd watched[2] = {{what.fd, what.events, 0}, {what.keyboard, POLLIN, 0}};
  const nfds_t count = what.keyboard >= 0 ? 2 : 1;
  timespec limit{};
  if (timeout) limit = to_timespec(*timeout);
  const int ready = ::ppoll(watched, count, timeout ? &limit : nullptr, &blocked.before());
  WaitResult result;
  result.revents = watched[0].revents;
  result.keyboard_revents = count == 2 ? watched[1].revents : 0;
  if (ready < 0) {
    result.error = errno;
    result.woken = result.error == EINTR ? Woken::signal : Woken::failed;
  } else if (ready == 0) {
    result.woken = drain_bounds ? Woken::stop : Woken::timeout;
  } else {
    // ppoll counted something, so an empty revents leaves only the keyboard; when both have events
    // the result is ready, and keyboard_revents still tells of the key.
    result.woken = result.revents != 0 ? Woken::ready : Woken::keyboard;
  }
  return result;
}

}  // namespace nublo
