#include <gtest/gtest.h>

#include <csignal>

#include "base/run_end.h"
#include "stop_scope.h"
#include "system/stop.h"

namespace nublo {
namespace {

// The first signal that asks is the one the run ends by; the reaction ends
// the run only once a stop is asked for.
TEST(Stop, TheFirstAskingCountsAndTheReactionThrowsIt) {
  const testing::StopForgottenAtEnd forget;
  EXPECT_EQ(stop_asked(), 0);
  EXPECT_NO_THROW(end_run_if_stop_asked());
  ask_stop(SIGHUP);
  ask_stop(SIGTERM);
  EXPECT_EQ(stop_asked(), SIGHUP);
  try {
    end_run_if_stop_asked();
    ADD_FAILURE() << "no end";
  } catch (const SignalEnd& end) {
    EXPECT_EQ(end.signal, SIGHUP);
  }
  forget_stop();
  EXPECT_EQ(stop_asked(), 0);
}

}  // namespace
}  // namespace nublo
