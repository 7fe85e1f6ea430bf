// How a run ends: the exit statuses, the one value that both runs give the
// entry (RunEnd), and the ways a run ends early, thrown from deep inside to
// the entry (the screen run's then runs end_run, the one end of that run).
#pragma once

namespace nublo {

enum class ExitStatus : int {
  completed = 0,  // the copy reached the end of the input
  failed = 1,     // a failure report, or "Unable to open "
  stopped = 2,    // stopped before the end: a key, "*Break*", an empty name, input used up
};

// How a run ended, as the process ends: with the status, or, when a signal
// from outside ended the run, by that signal once everything is put back.
// Each run (screen, batch) and each answer of the command line gives one;
// the entry ends the process by it, in one place.
struct RunEnd {
  ExitStatus status = ExitStatus::completed;
  int signal = 0;  // a terminating signal from outside, or 0
};

// What every way of ending a run early derives from (RunFailure, QuietEnd,
// BreakRun, SignalEnd, KeyStop), so that what may leave a call has one
// name: a call that ends the run early throws an EarlyEnd.
struct EarlyEnd {};

// The run ends here, from inside an operation, with this status: end_run
// follows and nothing more is written.
struct QuietEnd : EarlyEnd {
  explicit QuietEnd(ExitStatus end_status) : status(end_status) {}
  ExitStatus status;
};

// A break key at a prompt: "*Break*" and the abnormal end follow.
struct BreakRun : EarlyEnd {};

// A signal from outside whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...): end_run runs, then the
// process dies by that signal.
struct SignalEnd : EarlyEnd {
  explicit SignalEnd(int end_signal) : signal(end_signal) {}
  int signal;
};

// The operator's key: at the copy's key poll, or during a wait on a pipe or
// a device (for its partner, for bytes, for room). The copy stops where it
// stands; during a wait outside the copy the run ends with status 2. The key
// is taken.
struct KeyStop : EarlyEnd {};

}  // namespace nublo
