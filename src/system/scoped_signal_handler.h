// ScopedSignalHandler: a signal's handler set for as long as an object lives
// and the action before it put back at its end, through the one way of
// setting what a signal does (system/signal_action.h).
#pragma once

#include <signal.h>

#include "system/signal_action.h"

namespace nublo {

/// Installs a handler (with SA_SIGINFO and `flags`, SA_RESTART unless told)
/// for as long as it lives; at the end a signal still pending is discarded
/// and the old handler put back. When the system refuses the handler,
/// nothing is set and nothing put back.
class ScopedSignalHandler {
 public:
  ScopedSignalHandler(int signal, InfoHandler handler, int flags = SA_RESTART);
  ~ScopedSignalHandler();
  ScopedSignalHandler(const ScopedSignalHandler&) = delete;
  ScopedSignalHandler& operator=(const ScopedSignalHandler&) = delete;

  /// Whether the handler is set.
  bool installed() const { return installed_; }
  /// What the signal did before, once the handler is set.
  const struct sigaction& before() const { return old_; }

 private:
  int signal_;
  bool installed_ = false;
  struct sigaction old_ {};
};

}  // namespace nublo
