// SignalSafeWait: the one wait. Every wait of the program for a descriptor
// that can block (a pipe, a device, a standard stream, the terminal's keys
// and its drawing) is wait(): one loop around one ppoll, in which every
// signal is blocked while the stop flag is tested and let through again only
// inside ppoll, so that a stop that comes in between still ends the wait.
// What a key or a stop does to a wait is the one policy below.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "system/deadline.h"

namespace nublo {

/// What a wait watches: a descriptor for `events` (POLLIN or POLLOUT), or
/// none (-1): a pause.
struct WaitFor {
  int fd = -1;
  short events = 0;
};

/// How a wait ended: the one result of every wait.
enum class WaitEnd {
  ready,     // the descriptor is ready, hung up or in error: its I/O says which
  timeout,   // the caller's time is over, or a look found nothing
  key,       // a key that the hooks took, while the run goes on
  stop,      // a stop was asked for, while the run goes on
  given_up,  // the drain time is over
  failed,    // ppoll itself failed
};

/// What a wait watches and does besides its descriptor and the stop.
/// Without hooks it watches only those.
struct WaitHooks {
  /// The keyboard, watched for input, or -1 (no keys can come, or they are
  /// standard input's bytes, read at the key poll).
  int keyboard = -1;
  /// Brings the screen up to date: run when the first look finds nothing
  /// ready, and after each signal (a resize, a continue) that wakes the wait.
  std::function<void()> before_waiting;
  /// The keyboard has input, or a wait is about to begin (a key typed before
  /// it may have been read already): takes a key that the key poll reports,
  /// and says whether there was one. Other keys are taken and dropped.
  std::function<bool()> key_ends_wait;
};

/// The policy: what a stop, or a key that the hooks take, does to a wait.
/// Either begins the drain.
enum class WaitPhase {
  running,  // the run goes on: the wait ends, for its caller to act on
  ending,   // the run is ending: the wait goes on, in the drain
};

// The drain: once it has begun, the waits of one SignalSafeWait last at most
// its limit in all (stop_drain_limit), so that output nobody takes cannot
// hold the end; the stop is not looked at again and the keyboard is not
// watched, and once the time is over every wait ends at once (given_up). A
// drain begun with a limit of its own before any wait is the terminal's
// handback: no stop cuts it short, its limit does.

class SignalSafeWait {
 public:
  static constexpr std::chrono::milliseconds stop_drain_limit{1000};

  explicit SignalSafeWait(WaitPhase phase = WaitPhase::running) : phase_(phase) {}

  /// Waits until `what.fd` is ready for `what.events`, hung up or in error,
  /// or `timeout` is over: a deadline from the start, which the signals that
  /// wake the wait do not make longer. A first look does not wait; then the
  /// hooks bring the screen up to date, again after each signal. A key that
  /// the hooks take, or a stop, does what the phase says. A keyboard that
  /// hangs up ends the run as a hang-up does, and is not watched again.
  /// Never throws: the hooks' exceptions stay inside. Async-signal-safe
  /// without hooks.
  WaitEnd wait(const WaitFor& what, const WaitHooks& hooks = {},
               std::optional<std::chrono::nanoseconds> timeout = std::nullopt) noexcept;
  /// Whether `what.fd` is ready now: one look that never waits, so that
  /// neither the stop nor the drain holds it back; ready, timeout (not
  /// ready) or failed.
  WaitEnd look(const WaitFor& what) noexcept;

  /// The switch, once, when the run ends: from now on a key or a stop only
  /// begins the drain. With a stop asked for already, the drain begins now.
  void drain_on_key_or_stop() noexcept;
  /// Begins the drain now, for at most `limit`, unless it has begun.
  void start_drain(std::chrono::nanoseconds limit = stop_drain_limit) noexcept {
    drain_.start(limit);
  }
  /// Whether the drain has begun.
  bool draining() const noexcept { return drain_.started(); }

 private:
  enum class Polled { ready, key, keyboard_gone, signal, timeout, stop, given_up, failed };
  // One ppoll, for at most `timeout`; with `stop_counts`, the stop and the
  // drain are looked at first.
  Polled poll_once(const WaitFor& what, int keyboard,
                   std::optional<std::chrono::nanoseconds> timeout, bool stop_counts) noexcept;

  WaitPhase phase_;
  Deadline drain_;
};

}  // namespace nublo
