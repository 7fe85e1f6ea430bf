#include "system/signals.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "system/signal_action.h"
#include "system/signal_mask.h"
#include "system/stop.h"

namespace nublo {

namespace {

TerminalHooks hooks;

// The signals a fault of the program raises. Sent by another process they
// ask for a stop like the others.
constexpr int fault_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// What each fault signal did before the handler took it (the default, or a
// sanitizer's report), for a fault of the program's own.
struct sigaction fault_action_before[NSIG];

// Set by the SIGCONT handler: whether the process went on after a stop.
volatile std::sig_atomic_t continued = 0;

void on_stop_request(int signal) { ask_stop(signal); }

void on_fault(int signal, siginfo_t* info, void*) {
  if (sent_by_another_process(info)) {
    ask_stop(signal);
    return;
  }
  if (hooks.put_back) hooks.put_back();
  put_signal_action(signal, fault_action_before[signal]);
  // A fault comes again when the instruction is made again, into what was
  // there before; a signal the program sent itself (abort()) is sent again.
  if (info->si_code <= 0) {
    unblock_signal(signal);
    raise(signal);
  }
}

void on_terminal_stop(int) {
  const int saved_errno = errno;
  if (hooks.put_back) hooks.put_back();
  // Stop for real with the default action; execution goes on here after
  // SIGCONT, whose handler has run by then.
  continued = 0;
  set_signal_handler(SIGTSTP, SIG_DFL, 0);
  unblock_signal(SIGTSTP);
  raise(SIGTSTP);
  set_signal_handler(SIGTSTP, on_terminal_stop, SA_RESTART);
  // The system discards the stop of an orphaned process group, one with no
  // job-control shell above it that could continue it (a program started
  // as a terminal's own, by tmux, xterm -e or ssh -t): no continue came, and
  // the run goes on as it was.
  if (!continued && hooks.take_again) hooks.take_again();
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  continued = 1;
  if (hooks.take_again) hooks.take_again();
  errno = saved_errno;
}

// A signal that was ignored when the program started (nohup's SIGHUP, the
// SIGINT and SIGQUIT of a script's background job) stays ignored: the
// caller chose so. The handler is set and the one it replaced looked at in
// one call, so that starting costs one call per signal; the signals are
// blocked meanwhile. 0, or the errno of the call that failed.
int handle_unless_ignored(int signal, PlainHandler handler, int flags) {
  struct sigaction before {};
  if (const int error = set_signal_handler(signal, handler, flags, &before); error != 0)
    return error;
  if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN)
    return put_signal_action(signal, before);
  return 0;
}

}  // namespace

bool sent_by_another_process(const siginfo_t* info) noexcept {
  const bool sent =
      info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL;
  return sent && info->si_pid != ::getpid();
}

bool sigpipe_at_default() {
  struct sigaction action {};
  sigset_t blocked;
  if (::sigaction(SIGPIPE, nullptr, &action) != 0 ||
      ::sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0)
    return false;
  const bool default_action = !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
  return default_action && sigismember(&blocked, SIGPIPE) == 0;
}

int install_signal_handlers(TerminalHooks terminal_hooks) {
  hooks = terminal_hooks;
  // A signal that comes meanwhile waits until every handler is in place; one
  // that was ignored at start is then discarded, as it always would have been.
  const AllSignalsBlocked installing;
  int error = 0;
  const auto check = [&error](int result) {
    if (error == 0) error = result;
  };
  // No SA_RESTART: a read waiting for a key must come back and see the flag.
  for (const int signal : stop_signals) check(handle_unless_ignored(signal, on_stop_request, 0));
  // A real-time signal that the system keeps for itself (a debugger's or a
  // profiler's, refused with EINVAL) cannot reach the run from outside.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    const int result = handle_unless_ignored(signal, on_stop_request, 0);
    if (result != EINVAL) check(result);
  }
  for (const int signal : fault_signals)
    check(set_signal_info_handler(signal, on_fault, 0, &fault_action_before[signal]));
  check(set_signal_handler(SIGPIPE, SIG_IGN, 0));
  check(set_signal_handler(SIGXFSZ, SIG_IGN, 0));
  check(handle_unless_ignored(SIGTSTP, on_terminal_stop, SA_RESTART));
  check(set_signal_handler(SIGCONT, on_continue, SA_RESTART));
  return error;
}

void die_by_signal(int signal) {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  set_signal_handler(signal, SIG_DFL, 0);
  unblock_signal(signal);
  raise(signal);
  // Not reached for the terminating signals; the status still says stopped.
  std::_Exit(128 + signal);
}

}  // namespace nublo
