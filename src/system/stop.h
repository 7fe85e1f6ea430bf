// The stop: the one flag that says a terminating signal has asked the run to
// end, the one way to ask whether it has, and the one reaction to it, which
// ends the run through end_run (SignalEnd).
#pragma once

namespace nublo {

/// Asks for a stop by `signal`. Only the first asking counts: later ones
/// keep its signal. Async-signal-safe; called by the signal handlers.
void ask_stop(int signal) noexcept;

/// The terminal is gone (its input ended, a read or a write of it failed, a
/// poll reported its hang-up): the run ends as its hang-up ends it, also when
/// SIGHUP cannot come (ignored or blocked by the caller). Async-signal-safe.
void ask_stop_for_lost_terminal() noexcept;

/// The signal that asked for a stop, or 0 when none has. A flag test.
int stop_asked() noexcept;

/// The reaction to a stop: throws SignalEnd with its signal when one has been
/// asked for; does nothing otherwise.
void end_run_if_stop_asked();

/// Forgets a stop asked for, so that the process may go on as before one:
/// for tests that ask for a stop and then carry on.
void forget_stop() noexcept;

}  // namespace nublo
