#include "system/signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "system/signal_mask.h"
#include "system/stop.h"

namespace nublo {

namespace {

TerminalHooks hooks;

void on_stop_request(int signal) { ask_stop(signal); }

void on_terminal_stop(int) {
  const int saved_errno = errno;
  if (hooks.put_back) hooks.put_back();
  // Stop for real with the default action; execution goes on here after
  // SIGCONT.
  std::signal(SIGTSTP, SIG_DFL);
  unblock_signal(SIGTSTP);
  raise(SIGTSTP);
  struct sigaction again {};
  again.sa_handler = on_terminal_stop;
  sigemptyset(&again.sa_mask);
  again.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &again, nullptr);
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  if (hooks.take_again) hooks.take_again();
  errno = saved_errno;
}

void handle(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void install_signal_handlers(TerminalHooks terminal_hooks) {
  hooks = terminal_hooks;
  // No SA_RESTART: a read waiting for a key must come back and see the flag.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) handle(signal, on_stop_request, 0);
  handle(SIGPIPE, SIG_IGN, 0);
  handle(SIGXFSZ, SIG_IGN, 0);
  handle(SIGTSTP, on_terminal_stop, SA_RESTART);
  handle(SIGCONT, on_continue, SA_RESTART);
}

void die_by_signal(int signal) {
  std::signal(signal, SIG_DFL);
  unblock_signal(signal);
  raise(signal);
  // Not reached for the terminating signals; the status still says stopped.
  std::_Exit(128 + signal);
}

}  // namespace nublo
