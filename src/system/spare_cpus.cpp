/*
 * Weighs the CPUs this thread may run on against the runnable count in /proc/loadavg to decide
 * whether helper threads pay off. The last answer feeds the next calculation, since helpers it
 * allowed may be in that count. Nothing locks this state, so one thread must own each object.
 */
#include "system/spare_cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <charconv>

#include "system/interrupted_calls.h"

namespace nublo {
namespace {

int cpus_to_run_on() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

std::optional<int> runnable_now() {
  const int fd = retry_interrupted([] { return ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  char text[128];
  const ssize_t n = retry_interrupted([&] { return ::read(fd, text, sizeof text); });
  close_descriptor(fd);
  if (n <= 0) return std::nullopt;
  return SpareCpus::runnable_tasks({text, static_cast<std::size_t>(n)});
}

}  // namespace

bool SpareCpus::for_helpers() {
  if (fixed_) return *fixed_;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_look_) return answer_;
  // Set before the read, so a failed one also waits out the interval, with answer_ unchanged.
  next_look_ = now + look_again_after;
  if (const std::optional<int> runnable = runnable_now())
    answer_ = for_helpers(cpus_to_run_on(), *runnable, answer_);
  return answer_;
}

bool SpareCpus::for_helpers(int cpus, int runnable, bool helpers_running) {
  // With 4 CPUs and 3 runnable, running helpers give 0 others (yes); without them, 2 others leave
  // 1 CPU (no).
  const int others = runnable - 1 - (helpers_running ? helpers : 0);
  return cpus - 1 - others >= helpers;
}

std::optional<int> SpareCpus::runnable_tasks(std::string_view loadavg) {
  // The fourth field: runnable/total.
  for (int field = 0; field < 3; ++field) {
    const std::size_t blank = loadavg.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    loadavg.remove_prefix(blank + 1);
  }
  int runnable = 0;
  const auto [end, error] =
      std::from_chars(loadavg.data(), loadavg.data() + loadavg.size(), runnable);
  // A number that ends the text may be cut short, so it is refused, before *end is read.
  if (error != std::errc{} || end == loadavg.data() || end == loadavg.data() + loadavg.size() ||
      *end != '/')
    return std::nullopt;
  return runnable;
}

}  // namespace nublo
