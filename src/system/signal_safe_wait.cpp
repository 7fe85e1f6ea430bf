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

// The hooks, called from a wait: nothing they meet (a stop, no memory) ends
// the wait from inside; the next look at the stop does.
void run_before_waiting(const WaitHooks& hooks) noexcept {
  if (!hooks.before_waiting) return;
  try {
    hooks.before_waiting();
  } catch (...) {
  }
}

bool key_taken(const WaitHooks& hooks) noexcept {
  try {
    return hooks.key_ends_wait();
  } catch (...) {
    return false;
  }
}

}  // namespace

SignalSafeWait::Polled SignalSafeWait::poll_once(const WaitFor& what, int keyboard,
                                                 std::optional<std::chrono::nanoseconds> timeout,
                                                 bool stop_counts) noexcept {
  const AllSignalsBlocked blocked;
  // Whether the drain's deadline, not the caller's timeout, bounds this wait.
  bool drain_bounds = false;
  if (stop_counts) {
    const bool stop = stop_asked() != 0;
    if (stop && phase_ == WaitPhase::ending) start_drain();
    if (drain_.started()) {
      const std::chrono::nanoseconds left = drain_.left();
      if (left.count() <= 0) return Polled::given_up;
      if (!timeout || left < *timeout) {
        timeout = left;
        drain_bounds = true;
      }
      keyboard = -1;
    } else if (stop) {
      return Polled::stop;
    }
  }
  pollfd watched[2] = {{what.fd, what.events, 0}, {keyboard, POLLIN, 0}};
  timespec limit{};
  if (timeout) limit = to_timespec(*timeout);
  const int ready =
      ::ppoll(watched, keyboard >= 0 ? 2 : 1, timeout ? &limit : nullptr, &blocked.before());
  if (ready < 0) return errno == EINTR ? Polled::signal : Polled::failed;
  if (ready == 0) return drain_bounds ? Polled::given_up : Polled::timeout;
  if (watched[0].revents != 0) return Polled::ready;
  return watched[1].revents & (POLLERR | POLLHUP | POLLNVAL) ? Polled::keyboard_gone : Polled::key;
}

// The first look has no timeout, so that a descriptor that is ready costs no
// drawing; the caller's deadline starts when the waiting does.
WaitEnd SignalSafeWait::wait(const WaitFor& what, const WaitHooks& hooks,
                             std::optional<std::chrono::nanoseconds> timeout) noexcept {
  int keyboard = hooks.key_ends_wait ? hooks.keyboard : -1;
  bool looked = false;
  Deadline deadline;
  while (true) {
    std::optional<std::chrono::nanoseconds> left(0);
    if (looked) {
      left = std::nullopt;
      if (deadline.started()) left = deadline.left();
    }
    switch (poll_once(what, keyboard, left, true)) {
      case Polled::ready:
        return WaitEnd::ready;
      case Polled::failed:
        return WaitEnd::failed;
      case Polled::timeout:
        if (looked) return WaitEnd::timeout;
        [[fallthrough]];
      case Polled::signal:
        // The wait has to wait: a key typed before it began, which the
        // keyboard's descriptor no longer shows once the keys before it were
        // read, counts as one typed during it.
        if (!looked && keyboard >= 0 && !drain_.started() && key_taken(hooks)) {
          start_drain();
          if (phase_ == WaitPhase::running) return WaitEnd::key;
        }
        // Nothing ready yet, or a signal (a resize, a continue): the screen
        // shows what is due.
        if (!looked && timeout) deadline.start(*timeout);
        looked = true;
        run_before_waiting(hooks);
        break;
      case Polled::keyboard_gone:
        // The terminal went away: the run ends as its hang-up ends it,
        // whether or not SIGHUP comes.
        keyboard = -1;
        ask_stop_for_lost_terminal();
        break;
      case Polled::key:
        if (!key_taken(hooks)) break;
        start_drain();
        if (phase_ == WaitPhase::ending) break;
        return WaitEnd::key;
      case Polled::stop:
        start_drain();
        return WaitEnd::stop;
      case Polled::given_up:
        return WaitEnd::given_up;
    }
  }
}

WaitEnd SignalSafeWait::look(const WaitFor& what) noexcept {
  while (true) {
    switch (poll_once(what, -1, std::chrono::nanoseconds::zero(), false)) {
      case Polled::ready:
        return WaitEnd::ready;
      case Polled::failed:
        return WaitEnd::failed;
      case Polled::signal:
        continue;
      default:
        return WaitEnd::timeout;
    }
  }
}

void SignalSafeWait::drain_on_key_or_stop() noexcept {
  phase_ = WaitPhase::ending;
  if (stop_asked() != 0) start_drain();
}

}  // namespace nublo
