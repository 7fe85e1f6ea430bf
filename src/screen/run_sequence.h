// The run sequence: banner, file names, the two opens under the run's trap,
// the copy loop with its counters and the operator abort, and the close.
#pragma once

#include <string>

#include "base/run_end.h"

namespace nublo {

class Console;
class ChannelTable;

// Runs the whole sequence on `command_tail` and returns how it ended. Ends
// that begin inside an operation arrive as an EarlyEnd (RunFailure, QuietEnd,
// BreakRun, SignalEnd); the caller runs end_run for all of them. A
// key during a wait on a pipe (KeyStop) ends the run here, with status 2.
ExitStatus run_sequence(Console& console, ChannelTable& channels, const std::string& command_tail);

}  // namespace nublo
