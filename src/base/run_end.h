// The ways a run ends early, thrown from deep inside to the entry, which runs
// the one end sequence, and the exit statuses the process reports.
#pragma once

namespace nublo {

enum class ExitStatus : int {
  completed = 0,  // the copy reached the end of the input
  failed = 1,     // a failure report, or "Unable to open "
  stopped = 2,    // stopped before the end: a key, "*Break*", an empty name, input used up
};

// end_run called from inside an operation: the end sequence follows, nothing
// more is written.
struct EndRun {
  ExitStatus status;
};

// A break key at a prompt: "*Break*" and the abnormal end follow.
struct BreakRun {};

// SIGINT, SIGTERM or SIGHUP from outside: the end sequence runs, then the
// process dies by that signal.
struct SignalEnd {
  int signal;
};

}  // namespace nublo
