#include <gtest/gtest.h>
#include <signal.h>

#include "system/signals.h"

namespace nublo {
namespace {

void on_sigpipe(int) {}

// SIGPIPE is at its default only as it comes: its default action and not
// blocked. Ignored, blocked or handled, a run must not die by it.
TEST(SigpipeAtDefault, OnlyWithItsDefaultActionAndNotBlocked) {
  struct sigaction saved_action {};
  sigset_t saved_mask;
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &saved_action), 0);
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, nullptr, &saved_mask), 0);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);

  ::signal(SIGPIPE, SIG_DFL);
  ::sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  EXPECT_TRUE(sigpipe_at_default());

  ::sigprocmask(SIG_BLOCK, &pipe_only, nullptr);
  EXPECT_FALSE(sigpipe_at_default()) << "blocked";
  ::sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);

  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(sigpipe_at_default()) << "ignored";

  ::signal(SIGPIPE, on_sigpipe);
  EXPECT_FALSE(sigpipe_at_default()) << "handled";

  ::sigaction(SIGPIPE, &saved_action, nullptr);
  ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

}  // namespace
}  // namespace nublo
