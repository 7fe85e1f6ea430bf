// The one way the program sets what a signal does: a handler, which runs
// with every stop signal blocked so that a second stop cannot interrupt it,
// or SIG_IGN and SIG_DFL, or an action found before; each call returns 0 or
// the errno, which the start and a scoped handler's set check (a handler, a
// put-back and the death by a signal have nothing left to do on a failure).
// Async-signal-safe. And the stop signals themselves.
#pragma once

#include <signal.h>

namespace nublo {

// The signals whose default action ends the process, besides the faults and
// the real-time signals (SIGRTMIN to SIGRTMAX): each asks for a stop. While
// the screen is drawn on a terminal, SIGALRM and SIGIO are also its frame
// tick and its key arrival (terminal/async_flags.h), and while a batch run's
// blocking call waits SIGALRM is the tick that interrupts it
// (system/interrupting_timer.h): their handlers pass on only what another
// process sends.
inline constexpr int stop_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1,
                                       SIGUSR2, SIGALRM,   SIGIO,   SIGPROF, SIGVTALRM,
                                       SIGPWR,  SIGSTKFLT, SIGXCPU};

using PlainHandler = void (*)(int);
using InfoHandler = void (*)(int, siginfo_t*, void*);

/// Sets `handler` (or SIG_IGN, SIG_DFL) for `signal` with `flags`; what was
/// set before goes to `before` when given. 0, or the errno of sigaction.
int set_signal_handler(int signal, PlainHandler handler, int flags,
                       struct sigaction* before = nullptr) noexcept;
/// The same for a handler that takes the signal's information (SA_SIGINFO
/// is added to `flags`).
int set_signal_info_handler(int signal, InfoHandler handler, int flags,
                            struct sigaction* before = nullptr) noexcept;
/// Puts back an action found before. 0, or the errno of sigaction.
int put_signal_action(int signal, const struct sigaction& action) noexcept;

}  // namespace nublo
