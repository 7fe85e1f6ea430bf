#include "system/signal_action.h"

#include <cerrno>

namespace nublo {
namespace {

// Every stop signal: what a handler runs with blocked.
sigset_t make_stop_signal_set() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : stop_signals) sigaddset(&set, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}

// Made once, before main: the start sets some 60 handlers, and making the
// set anew for each was a sixth of the instructions of a batch run of a
// small file. A handler reads it as it is.
const sigset_t stop_signal_set = make_stop_signal_set();

int set_action(int signal, struct sigaction& action, struct sigaction* before) noexcept {
  action.sa_mask = stop_signal_set;
  return sigaction(signal, &action, before) == 0 ? 0 : errno;
}

}  // namespace

int set_signal_handler(int signal, PlainHandler handler, int flags,
                       struct sigaction* before) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  return set_action(signal, action, before);
}

int set_signal_info_handler(int signal, InfoHandler handler, int flags,
                            struct sigaction* before) noexcept {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = flags | SA_SIGINFO;
  return set_action(signal, action, before);
}

int put_signal_action(int signal, const struct sigaction& action) noexcept {
  return sigaction(signal, &action, nullptr) == 0 ? 0 : errno;
}

}  // namespace nublo
