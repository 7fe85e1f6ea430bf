// The process's signal handling: SIGINT, SIGTERM and SIGHUP from outside ask
// for a stop (system/stop.h: the run ends through the end sequence, then
// dies by the same signal), SIGPIPE and SIGXFSZ are ignored, SIGTSTP and
// SIGCONT hand the terminal back and take it again.
#pragma once

#include <csignal>

namespace nublo {

// Async-signal-safe hooks into the terminal, called from the handlers.
struct TerminalHooks {
  void (*put_back)() = nullptr;    // the terminal's own settings and cursor
  void (*take_again)() = nullptr;  // raw mode again and a full redraw due
};

void install_signal_handlers(TerminalHooks hooks);

// After the end sequence: the default action for `signal`, then the signal
// itself, so the caller sees that the process was killed by it.
[[noreturn]] void die_by_signal(int signal);

}  // namespace nublo
