#include "channels/pipe_waits.h"

#include <poll.h>

#include <algorithm>

#include "base/run_end.h"
#include "system/stop.h"

namespace nublo {

PipeWaits::Outcome PipeWaits::wait(int fd, short events) noexcept {
  return wait_for(fd, events, std::nullopt);
}

PipeWaits::Outcome PipeWaits::pause_for_partner() noexcept {
  return wait_for(-1, 0, partner_retry);
}

void PipeWaits::drain_on_key_or_stop() noexcept {
  key_or_stop_drains_ = true;
  if (stop_asked() != 0) drain();
}

void PipeWaits::drain() noexcept { drain_.start(SignalSafeWait::stop_drain_limit); }

// A first look without waiting, so that a descriptor that is ready costs no
// drawing; then the screen is brought up to date and the wait begins. A
// timeout is a deadline: the signals that wake the wait meanwhile (the frame
// tick among them) do not make it longer.
PipeWaits::Outcome PipeWaits::wait_for(int fd, short events,
                                       std::optional<std::chrono::nanoseconds> timeout) noexcept {
  bool looked = false;
  Deadline deadline;
  while (!drain_.started()) {
    std::optional<std::chrono::nanoseconds> left(0);
    if (looked) {
      left = std::nullopt;
      if (deadline.started()) left = deadline.left();
    }
    const int keyboard = hooks_.key_ends_wait ? hooks_.keyboard : -1;
    const WaitResult result = wait_.wait(WaitFor{fd, events, keyboard}, left);
    Outcome ended = Outcome::ready;
    switch (result.woken) {
      case Woken::ready:
      case Woken::failed:
        return Outcome::ready;
      case Woken::timeout:
        if (looked) return Outcome::ready;
        [[fallthrough]];
      case Woken::signal:
        // Nothing ready yet, or a signal (a resize, a continue): the screen
        // shows what is due.
        if (!looked && timeout) deadline.start(*timeout);
        looked = true;
        hooks_.run_before_waiting();
        continue;
      case Woken::keyboard:
        if (result.keyboard_revents & (POLLERR | POLLHUP | POLLNVAL)) {
          // The terminal went away: the run ends as its hang-up ends it,
          // whether or not SIGHUP comes.
          hooks_.keyboard = -1;
          ask_stop_for_lost_terminal();
          continue;
        }
        if (!hooks_.key_taken()) continue;
        ended = Outcome::key;
        break;
      case Woken::stop:
        ended = Outcome::stop;
        break;
    }
    drain();
    if (!key_or_stop_drains_) return ended;
  }
  return wait_draining(fd, events, timeout);
}

PipeWaits::Outcome PipeWaits::wait_draining(
    int fd, short events, std::optional<std::chrono::nanoseconds> timeout) noexcept {
  Deadline caller;
  if (timeout) caller.start(*timeout);
  // Whether the caller's timeout, not the drain, ends the wait.
  const bool caller_bounds = caller.started() && caller.at() < drain_.at();
  const Deadline& end = caller_bounds ? caller : drain_;
  while (true) {
    const std::chrono::nanoseconds left = end.left();
    if (left.count() <= 0) return caller_bounds ? Outcome::ready : Outcome::given_up;
    const WaitResult result = drain_wait_.wait(WaitFor{fd, events}, left);
    switch (result.woken) {
      case Woken::timeout:
        return caller_bounds ? Outcome::ready : Outcome::given_up;
      case Woken::signal:
        hooks_.run_before_waiting();
        continue;
      default:
        return Outcome::ready;
    }
  }
}

void end_run_if_wait_ended(PipeWaits::Outcome outcome) {
  if (outcome == PipeWaits::Outcome::key) throw KeyAtWait{};
  if (outcome == PipeWaits::Outcome::stop) end_run_if_stop_asked();
}

}  // namespace nublo
