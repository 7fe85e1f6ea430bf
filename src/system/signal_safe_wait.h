// SignalSafeWait: the one blocking wait. Every wait of the program for a
// descriptor (room on the terminal or a pipe, a key, input on a pipe) is
// made here, with the keyboard watched as well when the caller asks: every
// signal is blocked while the stop flag is tested, and is let through again
// only inside ppoll, so that a stop that comes in between still ends the wait.
#pragma once

#include <chrono>
#include <optional>

#include "system/deadline.h"

namespace nublo {

/// What a stop, asked for before or during a wait, does to it.
enum class AtStop {
  ends,     // the wait ends at once: the run is ending (keys, input)
  drains,   // output may still drain: the waits of one SignalSafeWait last
            // at most stop_drain_limit in all from the first that sees the
            // stop, so that output nobody takes cannot hold the end
  ignored,  // the stop is not looked at (the terminal's handback, which has
            // a limit of its own)
};

/// What a wait watches: one descriptor, and the keyboard besides when given.
struct WaitFor {
  int fd = -1;
  short events = 0;   // POLLIN or POLLOUT
  int keyboard = -1;  // watched for input as well, or -1
};

/// How a wait ended.
enum class Woken {
  ready,     // the descriptor is ready, hung up or in error: see revents
  keyboard,  // the keyboard has input, hung up or in error; the descriptor is not ready
  signal,    // a signal came: the caller looks at what it set and waits again
  stop,      // a stop was asked for, or (AtStop::drains) the drain time is over
  timeout,   // the timeout passed first
  failed,    // ppoll itself failed; see error
};

struct WaitResult {
  Woken woken = Woken::failed;
  short revents = 0;           // the descriptor's
  short keyboard_revents = 0;  // the keyboard's
  int error = 0;               // with Woken::failed, the errno of ppoll

  /// Whether the descriptor is ready for what was asked, without a hang-up
  /// or an error.
  bool ready_for_io() const;
};

class SignalSafeWait {
 public:
  static constexpr std::chrono::milliseconds stop_drain_limit{1000};

  explicit SignalSafeWait(AtStop at_stop) : at_stop_(at_stop) {}

  /// One wait, for at most `timeout` (without one, for as long as it
  /// takes). Async-signal-safe with AtStop::ignored.
  WaitResult wait(const WaitFor& what,
                  std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

 private:
  AtStop at_stop_;
  Deadline drain_;
};

}  // namespace nublo
