#include <gtest/gtest.h>
#include <signal.h>

#include "system/scoped_signal_handler.h"

namespace nublo {
namespace {

volatile sig_atomic_t scoped_calls = 0;
volatile sig_atomic_t scoped_code = 0;
volatile sig_atomic_t old_calls = 0;

void on_scoped(int, siginfo_t* info, void*) {
  scoped_calls = scoped_calls + 1;
  scoped_code = info->si_code;
}

void on_old(int) { old_calls = old_calls + 1; }

// The handler that was there before each test, put back after it.
class ScopedSignalHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    scoped_calls = 0;
    old_calls = 0;
    struct sigaction old {};
    old.sa_handler = on_old;
    sigemptyset(&old.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &old, &before_), 0);
  }
  void TearDown() override { sigaction(SIGUSR2, &before_, nullptr); }

  static struct sigaction now() {
    struct sigaction action {};
    sigaction(SIGUSR2, nullptr, &action);
    return action;
  }

 private:
  struct sigaction before_ {};
};

// While it lives the signal goes to its handler, with the signal's
// information, restarting calls and the stop signals blocked; then the old
// handler is back, and takes the next signal.
TEST_F(ScopedSignalHandlerTest, SetsItsHandlerWhileItLivesAndPutsTheOldOneBack) {
  {
    const ScopedSignalHandler scoped(SIGUSR2, on_scoped);
    const struct sigaction set = now();
    EXPECT_EQ(set.sa_sigaction, on_scoped);
    EXPECT_NE(set.sa_flags & SA_SIGINFO, 0);
    EXPECT_NE(set.sa_flags & SA_RESTART, 0);
    EXPECT_EQ(sigismember(&set.sa_mask, SIGTERM), 1);
    raise(SIGUSR2);
    EXPECT_EQ(scoped_calls, 1);
    EXPECT_EQ(scoped_code, SI_TKILL);
    EXPECT_EQ(old_calls, 0);
  }
  const struct sigaction back = now();
  EXPECT_EQ(back.sa_flags & SA_SIGINFO, 0);
  EXPECT_EQ(back.sa_handler, on_old);
  raise(SIGUSR2);
  EXPECT_EQ(old_calls, 1);
  EXPECT_EQ(scoped_calls, 1);
}

// Flags given in place of SA_RESTART are the ones set: a handler that must
// interrupt a blocking call is set without it.
TEST_F(ScopedSignalHandlerTest, TakesFlagsInPlaceOfRestart) {
  const ScopedSignalHandler scoped(SIGUSR2, on_scoped, 0);
  EXPECT_TRUE(scoped.installed());
  const struct sigaction set = now();
  EXPECT_EQ(set.sa_sigaction, on_scoped);
  EXPECT_NE(set.sa_flags & SA_SIGINFO, 0);
  EXPECT_EQ(set.sa_flags & SA_RESTART, 0);
}

// A signal still pending when it goes is discarded: the old handler (often
// the default, which ends the process) never sees it.
TEST_F(ScopedSignalHandlerTest, ASignalPendingAtTheEndIsDiscarded) {
  sigset_t usr2;
  sigset_t mask_before;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr2, &mask_before), 0);
  {
    const ScopedSignalHandler scoped(SIGUSR2, on_scoped);
    raise(SIGUSR2);
  }
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGUSR2), 0);
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  EXPECT_EQ(scoped_calls, 0);
  EXPECT_EQ(old_calls, 0);
}

}  // namespace
}  // namespace nublo
