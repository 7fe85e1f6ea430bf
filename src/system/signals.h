// The process's signal handling. Every signal whose default action ends the
// process and that can be caught asks for a stop (system/stop.h): the run
// ends through end_run, then dies by the same signal. A fault of
// the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT from abort()) puts the terminal back and then does what it did
// before. SIGPIPE and SIGXFSZ are ignored; SIGTSTP and SIGCONT hand the
// terminal back and take it again. A signal that was ignored when the
// program started (nohup, a script's background job) stays ignored.
#pragma once

#include <csignal>

namespace nublo {

// Async-signal-safe hooks into the terminal, called from the handlers.
struct TerminalHooks {
  void (*put_back)() = nullptr;    // the terminal's own settings and cursor
  void (*take_again)() = nullptr;  // raw mode again and a full redraw due
};

// 0, or the errno of the first handler that could not be set: the program
// cannot run safely then (a terminal left raw by a signal), and says so.
int install_signal_handlers(TerminalHooks hooks);

// Whether the signal was sent by another process (kill, sigqueue, tgkill),
// rather than by the system (a timer, a fault, input arriving) or by the
// program itself. Async-signal-safe.
bool sent_by_another_process(const siginfo_t* info) noexcept;

// Whether the caller left SIGPIPE as it comes, at its default action and
// not blocked: a batch run whose output into a pipe loses its reader then
// ends as the caller expects a filter to, by SIGPIPE. Asked before
// install_signal_handlers(), which ignores SIGPIPE for the run.
bool sigpipe_at_default();

// After end_run: the default action for `signal`, then the signal
// itself, so the caller sees that the process was killed by it. No core
// image is left: it would show only the end of a run that has ended.
[[noreturn]] void die_by_signal(int signal);

}  // namespace nublo
