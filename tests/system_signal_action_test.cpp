#include <gtest/gtest.h>
#include <signal.h>

#include "system/signal_action.h"

namespace nublo {
namespace {

volatile sig_atomic_t term_blocked_in_handler = 0;
volatile sig_atomic_t rt_blocked_in_handler = 0;
volatile sig_atomic_t handled = 0;

void note_mask(int) {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  term_blocked_in_handler = sigismember(&now, SIGTERM);
  rt_blocked_in_handler = sigismember(&now, SIGRTMIN + 3);
  handled = 1;
}

// A handler runs with every stop signal blocked, so that a second stop
// cannot interrupt it; the action found before can be put back.
TEST(SignalAction, AHandlerRunsWithTheStopSignalsBlocked) {
  struct sigaction before {};
  ASSERT_EQ(set_signal_handler(SIGUSR2, note_mask, 0, &before), 0);
  raise(SIGUSR2);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(term_blocked_in_handler, 1);
  EXPECT_EQ(rt_blocked_in_handler, 1);
  ASSERT_EQ(put_signal_action(SIGUSR2, before), 0);
  struct sigaction now {};
  sigaction(SIGUSR2, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before.sa_handler);
}

// A refusal is the errno of the call: SIGKILL cannot be caught.
TEST(SignalAction, ARefusalIsItsErrno) {
  EXPECT_EQ(set_signal_handler(SIGKILL, note_mask, 0), EINVAL);
  EXPECT_EQ(set_signal_handler(0, SIG_IGN, 0), EINVAL);
}

}  // namespace
}  // namespace nublo
