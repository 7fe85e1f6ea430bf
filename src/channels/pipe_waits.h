// PipeWaits: every wait of the channels on a named pipe or a device: for a
// pipe's partner at the open, for bytes to read, for room to write. Each is
// the one wait (SignalSafeWait::wait), with the keyboard and the stop watched
// and the screen brought up to date first. A key or a stop ends the wait;
// once the run is ending, what is still to be written gets at most a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "channels/output_bytes.h"
#include "system/signal_safe_wait.h"
#include "system/write_until_done.h"

namespace nublo {

class PipeWaits {
 public:
  // How long an open waits between two tries when a pipe has no partner
  // yet: the system has no wait for a partner's open.
  static constexpr std::chrono::milliseconds partner_retry{50};

  void set_hooks(WaitHooks hooks) { hooks_ = std::move(hooks); }

  /// Waits until `fd` is ready for `events` (POLLIN or POLLOUT), hung up or
  /// in error. While the run goes on a key or a stop ends the wait; the waits
  /// drain from then on (given_up once the drain time is over). The end is
  /// never timeout or failed: a failed wait is ready, left to the I/O that
  /// follows. Never throws: the hooks' exceptions do not leave it.
  WaitEnd wait(int fd, short events) noexcept;
  /// The pause before the next try to open a pipe that has no partner yet:
  /// ready when the time is over, or key or stop as wait() says.
  WaitEnd pause_for_partner() noexcept;

  /// The run is ending (end_run closes the channels): a key or a
  /// stop no longer ends a wait but starts the drain. With a stop asked for
  /// already, the drain starts now.
  void drain_on_key_or_stop() noexcept { wait_.drain_on_key_or_stop(); }
  /// From now on the keyboard is not watched and the waits last at most
  /// SignalSafeWait::stop_drain_limit in all; then they give up.
  void drain() noexcept { wait_.start_drain(); }
  /// Whether the drain has begun: the run is ending early.
  bool draining() const noexcept { return wait_.draining(); }

 private:
  WaitEnd wait_for(int fd, short events, std::optional<std::chrono::nanoseconds> timeout) noexcept;

  WaitHooks hooks_;
  SignalSafeWait wait_;
};

/// How writing out what waits for a pipe or a device ended.
enum class WrittenOut {
  whole,     // every byte went out
  failed,    // the system refused a write: `result` says why; the rest dropped
  given_up,  // the drain's time was over: the rest dropped
  held,      // a key or a stop during a wait: the rest stays at the front
};

/// Writes out what waits in `bytes` on the non-blocking `fd`, waiting in
/// `waits` for room: what went out leaves the buffer. A key or a stop
/// during a wait ends the run (KeyStop, SignalEnd) unless the wait only
/// drains. `result` is the write's.
WrittenOut write_out_with_waits(int fd, OutputBytes& bytes, PipeWaits& waits, WriteResult& result);

/// The end that a wait's outcome asks for: KeyStop after a key,
/// SignalEnd after a stop; nothing after the others.
void end_run_if_wait_ended(WaitEnd end);

}  // namespace nublo
