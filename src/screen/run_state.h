// RunState: the run's variables, which the run sequence and the copy loop
// share: the names, the trap's flag, the byte in hand and the filter whose
// exact counts the three counters show.
#pragma once

#include <cstdint>
#include <string>

#include "filter/byte_filter.h"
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
  // The copy's byte job, both widths of it: its counts are the counters
  // (screen/copy_counters.h shows them).
  ByteFilter filter;
  SpareCpus spare_cpus;  // whether the fast path's helpers have CPUs of their own
};

}  // namespace nublo
