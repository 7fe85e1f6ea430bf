// The ways a run ends early, thrown from deep inside to the entry (the
// screen run's then runs end_run, the one end of that run), and the exit
// statuses the process reports.
#pragma once

namespace nublo {

enum class ExitStatus : int {
  completed = 0,  // the copy reached the end of the input
  failed = 1,     // a failure report, or "Unable to open "
  stopped = 2,    // stopped before the end: a key, "*Break*", an empty name, input used up
};

// What every way of ending a run early derives from (RunFailure, QuietEnd,
// BreakRun, SignalEnd, KeyStop), so that what may leave a call has one
// name: a call that ends the run throws a RunEnd.
struct RunEnd {};

// The run ends here, from inside an operation, with this status: end_run
// follows and nothing more is written.
struct QuietEnd : RunEnd {
  explicit QuietEnd(ExitStatus end_status) : status(end_status) {}
  ExitStatus status;
};

// A break key at a prompt: "*Break*" and the abnormal end follow.
struct BreakRun : RunEnd {};

// A signal from outside whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...): end_run runs, then the
// process dies by that signal.
struct SignalEnd : RunEnd {
  explicit SignalEnd(int end_signal) : signal(end_signal) {}
  int signal;
};

// The operator's key: at the copy's key poll, or during a wait on a pipe or
// a device (for its partner, for bytes, for room). The copy stops where it
// stands; during a wait outside the copy the run ends with status 2. The key
// is taken.
struct KeyStop : RunEnd {};

}  // namespace nublo
