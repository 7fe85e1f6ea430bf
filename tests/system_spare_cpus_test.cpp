// Whether the copy's helper threads get CPUs of their own: the count of
// runnable tasks read from the system's text, and the answer from the counts.
#include <gtest/gtest.h>

#include "system/spare_cpus.h"

namespace nublo {
namespace {

TEST(SpareCpusTest, TheRunnableTasksAreTheFourthFieldOfTheLoadAverage) {
  EXPECT_EQ(SpareCpus::runnable_tasks("0.50 0.40 0.30 3/456 789\n"), 3);
  EXPECT_EQ(SpareCpus::runnable_tasks("12.00 9.10 4.00 17/1200 4242"), 17);
  for (const char* text : {"", "0.50 0.40 0.30", "0.50 0.40 0.30 /456 789", "0.5 0.4 0.3 3",
                           "0.50 0.40 0.30 x/456 789"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SpareCpus::runnable_tasks(text));
  }
}

TEST(SpareCpusTest, HelpersRunOnlyWhereTwoCpusAreFreeForThem) {
  struct Case {
    int cpus, runnable;
    bool helpers_running, answer;
  } const cases[] = {
      {15, 1, false, true},    // an idle machine
      {15, 3, true, true},     // the same, this copy's helpers counted
      {15, 15, false, false},  // one task per CPU
      {15, 45, true, false},   // fifteen copies with their helpers
      {15, 13, false, true},   // two CPUs left
      {15, 14, false, false},  // one CPU left
      {2, 1, false, false},    // two CPUs: none for a second helper
      {3, 1, false, true},    {1, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cpus) + " CPUs, " + std::to_string(c.runnable) + " runnable");
    EXPECT_EQ(SpareCpus::for_helpers(c.cpus, c.runnable, c.helpers_running), c.answer);
  }
}

TEST(SpareCpusTest, AFixedAnswerHolds) {
  SpareCpus cpus;
  cpus.fix(false);
  EXPECT_FALSE(cpus.for_helpers());
  cpus.fix(true);
  EXPECT_TRUE(cpus.for_helpers());
}

}  // namespace
}  // namespace nublo
