// RunState: the run's variables, which the run sequence and the copy loop
// share: the names, the trap's flag, the byte in hand and the three counters.
#pragma once

#include <cstdint>
#include <string>

#include "system/spare_cpus.h"

namespace nublo {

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
  SpareCpus spare_cpus;  // whether the fast path's helpers have CPUs of their own
};

}  // namespace nublo
