// SignalSafeWait: the one blocking wait. Every wait of the program for a
// descriptor (room on the terminal or a pipe, a key, input on a pipe) is
// made here: every signal is blocked while the stop flag is tested, and is
// let through again only inside ppoll, so that a stop that comes in between
// still ends the wait. wait() is one ppoll; wait_for() is the one loop around
// it, for the waits that watch the keyboard and draw the screen meanwhile.
// Both keep the one drain rule below.
#pragma once

#include <chrono>
#include <optional>

#include "system/deadline.h"
#include "system/wait_hooks.h"

namespace nublo {

/// What a stop, asked for before or during a wait, does to it.
enum class AtStop {
  ends,     // the wait ends at once: the run is ending (keys, input), or a
            // stop ends the wait for the caller to act on it
  drains,   // the stop starts the drain: output may still go out
  ignored,  // the stop is not looked at (the terminal's handback, which has
            // a limit of its own)
};

// The drain: once it has begun (a stop, with AtStop::drains; a key or a stop
// that wait_for() meets; start_drain()), the waits of one SignalSafeWait last
// at most stop_drain_limit in all, so that output nobody takes cannot hold
// the end. The stop is not looked at again and the keyboard is not watched;
// when the time is over every wait ends at once as Woken::stop.

/// What a wait watches: one descriptor, and the keyboard besides when given.
struct WaitFor {
  int fd = -1;
  short events = 0;   // POLLIN or POLLOUT
  int keyboard = -1;  // watched for input as well, or -1
};

/// How one wait() ended.
enum class Woken {
  ready,     // the descriptor is ready, hung up or in error: see revents
  keyboard,  // the keyboard has input, hung up or in error; the descriptor is not ready
  signal,    // a signal came: the caller looks at what it set and waits again
  stop,      // a stop was asked for, or the drain time is over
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

/// How a wait_for() ended.
enum class WaitEnd {
  ready,     // the descriptor is ready, hung up or in error: its I/O says which
  timeout,   // the caller's time is over
  key,       // a key that the hooks took (AtStop::ends)
  stop,      // a stop was asked for (AtStop::ends)
  given_up,  // the drain time is over
  failed,    // ppoll itself failed
};

struct Waited {
  WaitEnd end = WaitEnd::failed;
  bool key_taken = false;  // a key that the hooks took began the drain
};

class SignalSafeWait {
 public:
  static constexpr std::chrono::milliseconds stop_drain_limit{1000};

  explicit SignalSafeWait(AtStop at_stop) : at_stop_(at_stop) {}

  /// One wait, for at most `timeout` (without one, for as long as it
  /// takes). Async-signal-safe with AtStop::ignored.
  WaitResult wait(const WaitFor& what,
                  std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

  /// Waits until `what.fd` is ready for `what.events`, hung up or in error,
  /// or `timeout` is over: a deadline from the start, which the signals that
  /// wake the wait meanwhile do not make longer. A first look does not wait;
  /// then the hooks bring the screen up to date, again after each signal. A
  /// key that the hooks take, or a stop, ends the wait with AtStop::ends
  /// and otherwise lets the wait go on: either way the drain begins. A
  /// keyboard that hangs up ends the run as a hang-up does, and loses its
  /// watch. Never throws: the hooks' exceptions stay inside.
  Waited wait_for(WaitFor what, WaitHooks& hooks,
                  std::optional<std::chrono::nanoseconds> timeout = std::nullopt) noexcept;

  /// From now on a stop does what `at_stop` says.
  void set_at_stop(AtStop at_stop) noexcept { at_stop_ = at_stop; }
  /// Begins the drain now, unless it has begun.
  void start_drain() noexcept { drain_.start(stop_drain_limit); }
  /// Whether the drain has begun.
  bool draining() const noexcept { return drain_.started(); }

 private:
  AtStop at_stop_;
  Deadline drain_;
};

}  // namespace nublo
