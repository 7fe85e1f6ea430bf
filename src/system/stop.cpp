#include "system/stop.h"

#include <atomic>
#include <csignal>

#include "base/run_end.h"

namespace nublo {
namespace {

// A lock-free atomic, so that the handlers may use it: the first asking wins
// in one step, even when a second stop signal interrupts the first's handler.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void ask_stop(int signal) noexcept {
  int none = 0;
  stop_signal.compare_exchange_strong(none, signal);
}

void ask_stop_for_lost_terminal() noexcept { ask_stop(SIGHUP); }

int stop_asked() noexcept { return stop_signal.load(); }

void end_run_if_stop_asked() {
  if (const int signal = stop_asked(); signal != 0) throw SignalEnd{signal};
}

void forget_stop() noexcept { stop_signal.store(0); }

}  // namespace nublo
