// The run sequence: banner, file names, the two opens under the run's trap,
// the copy loop with its counters and the operator abort, and the close.
#pragma once

#include <cstdint>
#include <string>

#include "base/run_end.h"

namespace nublo {

class Console;
class ChannelTable;

// The run's variables; they start as 0 or empty.
struct RunState {
  std::string tail_rest;
  std::string input_name;
  std::string output_name;
  bool failure_trapped = false;  // the run's trap caught a failure
  std::string failed_name;
  std::string byte_text;
  std::int16_t byte_code = 0;
  std::int32_t lines_copied = 0;
  std::int16_t eof_marks_removed = 0;
  std::int16_t form_feeds_removed = 0;
};

// Runs the whole sequence on `command_tail` and returns how it ended. Ends
// that begin inside an operation arrive as a RunEnd (RunFailure, EndRun,
// BreakRun, SignalEnd); the caller runs the end sequence for all of them. A
// key during a wait on a pipe (KeyAtWait) ends the run here, with status 2.
ExitStatus run_sequence(Console& console, ChannelTable& channels, const std::string& command_tail);

}  // namespace nublo
