// SpareCpus: whether the machine has CPUs to spare for the copy's helper
// threads (the read ahead and the write meanwhile): they make one copy
// faster only while each has a CPU of its own, and cost CPU time for
// nothing once every CPU is busy. Each run has one, for its main thread:
// the screen run's in its record (RunState), a batch run's given to its
// copies.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace nublo {

class SpareCpus {
 public:
  // How long an answer holds before the system is asked again.
  static constexpr std::chrono::milliseconds look_again_after{5};
  // The helpers a copy runs beside its own thread.
  static constexpr int helpers = 2;

  /// Whether the helpers have CPUs of their own now: the tasks the system
  /// has runnable, less this program's helpers while it uses them, leave
  /// `helpers` of the CPUs the program may run on free. Yes when the system
  /// does not say.
  bool for_helpers();

  /// From now on the answer is `answer`, whatever the system says; with
  /// nothing, the system is asked again. For the tests of both ways.
  void fix(std::optional<bool> answer) {
    fixed_ = answer;
    if (answer) answer_ = *answer;
  }

  /// The same answer from the numbers: the CPUs the program may run on, the
  /// runnable tasks (this thread among them), and whether this program's
  /// helpers are among them.
  static bool for_helpers(int cpus, int runnable, bool helpers_running);
  /// The count of runnable tasks in the text of /proc/loadavg ("0.50 0.40
  /// 0.30 3/456 789": 3), if it holds one.
  static std::optional<int> runnable_tasks(std::string_view loadavg);

 private:
  std::chrono::steady_clock::time_point next_look_{};
  bool answer_ = true;
  std::optional<bool> fixed_;
};

}  // namespace nublo
