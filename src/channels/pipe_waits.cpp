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

void PipeWaits::ending() noexcept {
  ending_ = true;
  if (stop_asked() != 0) drain();
}

void PipeWaits::drain() noexcept {
  if (!drain_deadline_) drain_deadline_ = Clock::now() + SignalSafeWait::stop_drain_limit;
}

// A first look without waiting, so that a descriptor that is ready costs no
// drawing; then the screen is brought up to date and the wait begins. A
// timeout is a deadline: the signals that wake the wait meanwhile (the frame
// tick among them) do not make it longer.
PipeWaits::Outcome PipeWaits::wait_for(int fd, short events,
                                       std::optional<std::chrono::nanoseconds> timeout) noexcept {
  bool looked = false;
  std::optional<Clock::time_point> deadline;
  while (!drain_deadline_) {
    std::optional<std::chrono::nanoseconds> left(0);
    if (looked) {
      left = std::nullopt;
      if (deadline) left = std::max(std::chrono::nanoseconds(0), *deadline - Clock::now());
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
        if (!looked && timeout) deadline = Clock::now() + *timeout;
        looked = true;
        before_waiting();
        continue;
      case Woken::keyboard:
        if (result.keyboard_revents & (POLLERR | POLLHUP | POLLNVAL)) {
          // The terminal went away: the run ends as its hang-up ends it,
          // whether or not SIGHUP comes.
          hooks_.keyboard = -1;
          ask_stop_for_lost_terminal();
          continue;
        }
        if (!key_ends_wait()) continue;
        ended = Outcome::key;
        break;
      case Woken::stop:
        ended = Outcome::stop;
        break;
    }
    drain();
    if (!ending_) return ended;
  }
  return wait_draining(fd, events, timeout);
}

PipeWaits::Outcome PipeWaits::wait_draining(
    int fd, short events, std::optional<std::chrono::nanoseconds> timeout) noexcept {
  const Clock::time_point end =
      timeout ? std::min(*drain_deadline_, Clock::now() + *timeout) : *drain_deadline_;
  // Whether the caller's timeout, not the drain, ends the wait.
  const bool caller_bounds = end < *drain_deadline_;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now());
    if (left.count() <= 0) return caller_bounds ? Outcome::ready : Outcome::given_up;
    const WaitResult result = drain_wait_.wait(WaitFor{fd, events}, left);
    switch (result.woken) {
      case Woken::timeout:
        return caller_bounds ? Outcome::ready : Outcome::given_up;
      case Woken::signal:
        before_waiting();
        continue;
      default:
        return Outcome::ready;
    }
  }
}

// The hooks draw and read keys; nothing they meet (a stop, no memory) ends
// a wait from inside: the next look at the stop does.
void PipeWaits::before_waiting() noexcept {
  if (!hooks_.before_waiting) return;
  try {
    hooks_.before_waiting();
  } catch (...) {
  }
}

bool PipeWaits::key_ends_wait() noexcept {
  try {
    return hooks_.key_ends_wait();
  } catch (...) {
    return false;
  }
}

void end_run_if_wait_ended(PipeWaits::Outcome outcome) {
  if (outcome == PipeWaits::Outcome::key) throw KeyAtWait{};
  if (outcome == PipeWaits::Outcome::stop) end_run_if_stop_asked();
}

}  // namespace nublo
