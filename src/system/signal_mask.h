// The signal mask: every change the program makes to it. Signals are
// blocked only for a stretch (a wait's test of the flags, the start of a
// thread that must take none) and the mask found is put back after it.
#pragma once

#include <signal.h>

namespace nublo {

/// Blocks every signal for as long as it lives, in the calling thread, and
/// then puts the mask back as it found it. Async-signal-safe.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() noexcept;
  ~AllSignalsBlocked();
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

  /// The mask as it was before: what a wait lets through while it waits.
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
};

/// Lets `signal` through in the calling thread (a handler runs with its own
/// signal blocked). Async-signal-safe.
void unblock_signal(int signal) noexcept;

}  // namespace nublo
