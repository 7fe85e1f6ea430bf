// WaitHooks: what the wait loop (SignalSafeWait::wait_for) watches and does
// besides the stop, for the waits on pipes, devices and redirected standard
// output: the keyboard, whose key ends the wait as the operator's key ends
// the copy, and the screen, drawn while they wait.
#pragma once

#include <functional>

namespace nublo {

// What a wait for a descriptor needs from the rest of the program. Without
// hooks a wait watches only the stop.
struct WaitHooks {
  // The keyboard, watched during every wait, or -1 (no keys can come, or
  // they are standard input's bytes, read at the key poll).
  int keyboard = -1;
  // Brings the screen up to date: run when a wait finds nothing ready, and
  // after a signal (a resize, a continue) wakes it.
  std::function<void()> before_waiting;
  // The keyboard has input, or a wait is about to begin (a key typed before
  // it may have been read already): takes a key that the key poll reports,
  // and says whether there was one. Other keys are taken and dropped.
  std::function<bool()> key_ends_wait;

  // The two, called from a wait: nothing they meet (a stop, no memory) ends
  // the wait from inside; the next look at the stop does.
  void run_before_waiting() const noexcept {
    if (!before_waiting) return;
    try {
      before_waiting();
    } catch (...) {
    }
  }
  bool key_taken() const noexcept {
    if (!key_ends_wait) return false;
    try {
      return key_ends_wait();
    } catch (...) {
      return false;
    }
  }
};

}  // namespace nublo
