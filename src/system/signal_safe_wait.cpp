#include "system/signal_safe_wait.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

#include "system/signal_mask.h"
#include "system/stop.h"

namespace nublo {
namespace {

timespec to_timespec(std::chrono::nanoseconds d) {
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
  if (at_stop_ == AtStop::drains && stop_asked() != 0) start_drain();
  int keyboard = what.keyboard;
  // Whether the drain's deadline, not the caller's timeout, bounds this wait.
  bool drain_bounds = false;
  if (drain_.started()) {
    const std::chrono::nanoseconds left = drain_.left();
    if (left.count() <= 0) return WaitResult{Woken::stop};
    if (!timeout || left < *timeout) {
      timeout = left;
      drain_bounds = true;
    }
    keyboard = -1;
  } else if (at_stop_ == AtStop::ends && stop_asked() != 0) {
    return WaitResult{Woken::stop};
  }
  pollfd watched[2] = {{what.fd, what.events, 0}, {keyboard, POLLIN, 0}};
  const nfds_t count = keyboard >= 0 ? 2 : 1;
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
    result.woken = result.revents != 0 ? Woken::ready : Woken::keyboard;
  }
  return result;
}

// The first look has no timeout, so that a descriptor that is ready costs no
// drawing; the caller's deadline starts when the waiting does.
Waited SignalSafeWait::wait_for(WaitFor what, WaitHooks& hooks,
                                std::optional<std::chrono::nanoseconds> timeout) noexcept {
  Waited waited;
  bool looked = false;
  Deadline deadline;
  // A key that the hooks took: it ends the wait, or with AtStop::drains only
  // begins the drain. True when the wait ends.
  const auto key_ends = [&] {
    waited.key_taken = true;
    start_drain();
    if (at_stop_ != AtStop::ends) return false;
    waited.end = WaitEnd::key;
    return true;
  };
  while (true) {
    std::optional<std::chrono::nanoseconds> left(0);
    if (looked) {
      left = std::nullopt;
      if (deadline.started()) left = deadline.left();
    }
    what.keyboard = hooks.key_ends_wait ? hooks.keyboard : -1;
    const WaitResult result = wait(what, left);
    switch (result.woken) {
      case Woken::ready:
        waited.end = WaitEnd::ready;
        return waited;
      case Woken::failed:
        waited.end = WaitEnd::failed;
        return waited;
      case Woken::timeout:
        if (looked) {
          waited.end = WaitEnd::timeout;
          return waited;
        }
        [[fallthrough]];
      case Woken::signal:
        // The wait has to wait: a key typed before it began, which the
        // keyboard's descriptor no longer shows once the keys before it were
        // read, counts as one typed during it.
        if (!looked && what.keyboard >= 0 && !drain_.started() && hooks.key_taken()) {
          if (key_ends()) return waited;
          continue;
        }
        // Nothing ready yet, or a signal (a resize, a continue): the screen
        // shows what is due.
        if (!looked && timeout) deadline.start(*timeout);
        looked = true;
        hooks.run_before_waiting();
        continue;
      case Woken::keyboard:
        if (result.keyboard_revents & (POLLERR | POLLHUP | POLLNVAL)) {
          // The terminal went away: the run ends as its hang-up ends it,
          // whether or not SIGHUP comes.
          hooks.keyboard = -1;
          ask_stop_for_lost_terminal();
          continue;
        }
        if (!hooks.key_taken()) continue;
        if (key_ends()) return waited;
        continue;
      case Woken::stop:
        // Before the drain, only AtStop::ends sees a stop; once it has
        // begun, this is its end.
        waited.end = drain_.started() ? WaitEnd::given_up : WaitEnd::stop;
        start_drain();
        return waited;
    }
  }
}

}  // namespace nublo
