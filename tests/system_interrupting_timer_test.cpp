#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "stop_scope.h"
#include "system/interrupting_timer.h"
#include "system/stop.h"

namespace nublo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

volatile sig_atomic_t alarms_before = 0;
void on_alarm_before(int) { alarms_before = alarms_before + 1; }

// A pipe that nobody writes to and a handler of SIGALRM found before each
// test, put back after it, with the timer stopped.
class InterruptingTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
    alarms_before = 0;
    struct sigaction found {};
    found.sa_handler = on_alarm_before;
    sigemptyset(&found.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &found, &before_), 0);
  }
  void TearDown() override {
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &before_, nullptr);
    ::close(ends_[0]);
    ::close(ends_[1]);
  }

  int ends_[2] = {-1, -1};

 private:
  struct sigaction before_ {};
};

// A read that would block for good comes back with EINTR within the
// interval, again and again, errno the read's; afterwards no timer runs and
// the handler found is back, having seen none of the timer's signals.
TEST_F(InterruptingTimerTest, ABlockingReadComesBackEveryInterval) {
  for (int round = 0; round < 3; ++round) {
    char byte = 0;
    const auto start = Clock::now();
    const ssize_t n = call_interrupted_every_interval([&] { return ::read(ends_[0], &byte, 1); });
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EINTR);
    // The interval, with room for a loaded machine.
    EXPECT_LT(Clock::now() - start, 5s);
  }
  itimerval now{};
  ::getitimer(ITIMER_REAL, &now);
  EXPECT_EQ(now.it_value.tv_sec, 0);
  EXPECT_EQ(now.it_value.tv_usec, 0);
  struct sigaction back {};
  ::sigaction(SIGALRM, nullptr, &back);
  EXPECT_EQ(back.sa_handler, on_alarm_before);
  EXPECT_EQ(alarms_before, 0);
}

// The timer runs at the interval, and a call that returns at once leaves
// the timer found running as it was.
TEST_F(InterruptingTimerTest, RunsAtItsIntervalAndPutsBackATimerFound) {
  {
    const InterruptingTimer timer;
    ASSERT_TRUE(timer.running());
    itimerval set{};
    ::getitimer(ITIMER_REAL, &set);
    EXPECT_EQ(set.it_interval.tv_sec, 0);
    EXPECT_EQ(set.it_interval.tv_usec, 100000);
  }
  const itimerval found{{0, 0}, {3600, 0}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &found, nullptr), 0);
  EXPECT_EQ(call_interrupted_every_interval([&] { return ::write(ends_[1], "x", 1); }), 1);
  itimerval now{};
  ::getitimer(ITIMER_REAL, &now);
  EXPECT_GT(now.it_value.tv_sec, 3500);
  EXPECT_EQ(alarms_before, 0);
}

// The timer's own SIGALRM is no stop; one that another process sends while
// the call waits asks for one, as SIGALRM does at any other time.
TEST_F(InterruptingTimerTest, OnlyAnotherProcesssSignalAsksForAStop) {
  const nublo::testing::StopForgottenAtEnd forget;
  char byte = 0;
  EXPECT_EQ(call_interrupted_every_interval([&] { return ::read(ends_[0], &byte, 1); }), -1);
  EXPECT_EQ(stop_asked(), 0);
  const pid_t parent = ::getpid();
  const pid_t sender = ::fork();
  ASSERT_GE(sender, 0);
  if (sender == 0) {
    while (true) {
      ::kill(parent, SIGALRM);
      ::usleep(10000);
    }
  }
  // Most of the time is spent inside a call, where a kill finds the
  // timer's handler.
  const auto start = Clock::now();
  while (stop_asked() == 0 && Clock::now() - start < 30s)
    call_interrupted_every_interval([&] { return ::read(ends_[0], &byte, 1); });
  ::kill(sender, SIGKILL);
  ::waitpid(sender, nullptr, 0);
  EXPECT_EQ(stop_asked(), SIGALRM);
}

// A SIGALRM that the caller left ignored stays so: another process's asks
// for no stop while the call waits either.
TEST_F(InterruptingTimerTest, AnIgnoredSignalFromAnotherProcessStaysIgnored) {
  const nublo::testing::StopForgottenAtEnd forget;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &ignore, nullptr), 0);
  const pid_t parent = ::getpid();
  const pid_t sender = ::fork();
  ASSERT_GE(sender, 0);
  if (sender == 0) {
    while (true) {
      ::kill(parent, SIGALRM);
      ::usleep(2000);
    }
  }
  char byte = 0;
  for (int call = 0; call < 5; ++call)
    EXPECT_EQ(call_interrupted_every_interval([&] { return ::read(ends_[0], &byte, 1); }), -1);
  ::kill(sender, SIGKILL);
  ::waitpid(sender, nullptr, 0);
  EXPECT_EQ(stop_asked(), 0);
  struct sigaction back {};
  ::sigaction(SIGALRM, nullptr, &back);
  EXPECT_EQ(back.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace nublo
