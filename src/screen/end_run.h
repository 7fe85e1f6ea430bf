// The end of every screen run: the failure report, the break end, closing
// what is open, the wait for a key after an abnormal end, and handing the
// console back.
#pragma once

#include <array>
#include <cstddef>

#include "base/run_end.h"
#include "base/run_failure.h"

namespace nublo {

class Console;
class ChannelTable;

// What end_run() needs to end the screen run: how it is ending, whether the
// end is abnormal (a report or "*Break*": the wait for a key follows), and
// what was reported.
struct RunOutcome {
  RunEnd end;
  bool abnormal_end = false;
  // The failures reported, in order, for a run whose screen nobody sees: a
  // failure while the end closes each channel can follow the first. Room
  // for one more than the run's two channels can give.
  std::array<RunFailure, 3> reported{RunFailure(0), RunFailure(0), RunFailure(0)};
  std::size_t reported_count = 0;
};

// Writes the one-line report of a failure that nothing caught.
void report_failure(Console& console, const RunFailure& failure, RunOutcome& outcome);

// A break key at a prompt: the typed-ahead keys are thrown away and
// "*Break*" is written at the cursor.
void break_run(Console& console, RunOutcome& outcome);

// The wait after an abnormal end, when both standard input and output are the
// console and it has a keyboard.
void hold_before_exit(Console& console, RunOutcome& outcome);

// Closes every channel (a failure there is reported and the closing starts
// again with what is left), waits when the end is abnormal, and hands the
// console back. Returns the outcome, with the status a failure gave it.
RunOutcome end_run(Console& console, ChannelTable& channels, RunOutcome outcome);

}  // namespace nublo
