// A batch copy's helper threads forced on or off for one run, through the
// preloaded library (preload_calls.cpp), and the reads they made: the
// program asks sched_getaffinity() how many CPUs it has, and its helpers
// read the input with pread(), which the library logs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "detached_run.h"

namespace nublo::e2e {

// The preloaded library for the run. A sanitized program is told to take
// it before the sanitizer's runtime, which it otherwise refuses.
inline void preload_calls(DetachedOptions& options) {
  options.env.push_back({"LD_PRELOAD", NUBLO_PRELOAD_CALLS});
#if NUBLO_SLOW_BUILD
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env.push_back(
      {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"});
#endif
}

// A machine of 512 CPUs (the helpers always have CPUs to spare), or of one
// (they never have); each pread() is logged to `log`.
inline void force_helpers(DetachedOptions& options, bool on, const std::filesystem::path& log) {
  preload_calls(options);
  options.env.push_back({"NUBLO_CPUS", on ? "512" : "1"});
  options.env.push_back({"NUBLO_CALL_LOG", log.string()});
}

// The offsets of the pread() calls in `log`, in the order they were made.
inline std::vector<std::int64_t> helper_read_offsets(const std::filesystem::path& log) {
  std::vector<std::int64_t> offsets;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("pread ", 0) == 0) offsets.push_back(std::stoll(line.substr(6)));
  }
  return offsets;
}

}  // namespace nublo::e2e
