#include "system/interrupting_timer.h"

#include "system/signals.h"
#include "system/stop.h"

namespace nublo {
namespace {

// Whether SIGALRM was ignored before the handler was set: the caller's
// choice, which a SIGALRM from another process then keeps.
volatile sig_atomic_t alarm_was_ignored = 0;

// Interrupting the call is all the timer's signal is for: no flag to set.
void on_interrupting_tick(int signal, siginfo_t* info, void*) noexcept {
  if (sent_by_another_process(info) && !alarm_was_ignored) ask_stop(signal);
}

constexpr timeval interval_value() {
  constexpr auto us = std::chrono::microseconds(InterruptingTimer::interval).count();
  return {us / 1000000, us % 1000000};
}

}  // namespace

InterruptingTimer::InterruptingTimer() noexcept : handler_(SIGALRM, on_interrupting_tick, 0) {
  if (!handler_.installed()) return;
  const struct sigaction& before = handler_.before();
  alarm_was_ignored = !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN;
  const itimerval every{interval_value(), interval_value()};
  running_ = ::setitimer(ITIMER_REAL, &every, &before_) == 0;
}

// The timer is put back before the handler, so that no tick of its own
// reaches the handler found.
InterruptingTimer::~InterruptingTimer() {
  if (running_) ::setitimer(ITIMER_REAL, &before_, nullptr);
}

}  // namespace nublo
