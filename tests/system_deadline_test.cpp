#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "system/deadline.h"

namespace nublo {
namespace {

using namespace std::chrono_literals;

// A limit that has begun is never made longer, what is left of it never
// goes below nothing, and it passes once its time is over.
TEST(Deadline, StartsOnceAndRunsOut) {
  Deadline deadline;
  EXPECT_FALSE(deadline.started());
  EXPECT_FALSE(deadline.passed());
  deadline.start(30ms);
  const auto at = deadline.at();
  deadline.start(10s);
  EXPECT_EQ(deadline.at(), at);
  EXPECT_LE(deadline.left(), std::chrono::nanoseconds(30ms));
  EXPECT_FALSE(deadline.passed());
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(deadline.left().count(), 0);
  EXPECT_TRUE(deadline.passed());
}

}  // namespace
}  // namespace nublo
