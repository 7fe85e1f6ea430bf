#include "system/stop.h"

#include <csignal>

#include "base/run_end.h"

namespace nublo {
namespace {

volatile std::sig_atomic_t stop_signal = 0;

}  // namespace

void ask_stop(int signal) noexcept {
  if (stop_signal == 0) stop_signal = signal;
}

void ask_stop_for_lost_terminal() noexcept { ask_stop(SIGHUP); }

int stop_asked() noexcept { return static_cast<int>(stop_signal); }

void end_run_if_stop_asked() {
  if (const int signal = stop_asked(); signal != 0) throw SignalEnd{signal};
}

void forget_stop() noexcept { stop_signal = 0; }

}  // namespace nublo
