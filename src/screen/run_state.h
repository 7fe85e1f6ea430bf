// RunState: the run's variables, which the run sequence and the copy loop
// share: the names, the trap's flag and the filter whose exact counts the
// three counters show.
#pragma once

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
  // The copy's byte job, at every width of its step: its counts are the
  // counters (screen/copy_counters.h shows them).
  ByteFilter filter;
  SpareCpus spare_cpus;  // whether the copy's helper threads have CPUs of their own
};

}  // namespace nublo
