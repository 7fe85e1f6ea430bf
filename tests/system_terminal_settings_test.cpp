// Setting a terminal's settings: made again when a signal interrupts the
// call, and not for any other failure; the raw mode beside the settings to
// put back.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "system/terminal_settings.h"

namespace {

// How the next calls of tcsetattr() fail before one reaches the system.
int failures_to_come = 0;
int failure_errno = EINTR;
int calls = 0;

}  // namespace

// This test program's tcsetattr(3): the system's own, after the failures
// asked for.
extern "C" int tcsetattr(int fd, int action, const struct termios* settings) {
  ++calls;
  if (failures_to_come > 0) {
    --failures_to_come;
    errno = failure_errno;
    return -1;
  }
  using Call = int (*)(int, int, const struct termios*);
  static const auto system_call = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "tcsetattr"));
  return system_call(fd, action, settings);
}

namespace nublo {
namespace {

class TerminalSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_, 0);
    calls = 0;
  }
  void TearDown() override {
    failures_to_come = 0;
    ::close(terminal_);
    ::close(master_);
  }
  bool echoes() const {
    termios now{};
    EXPECT_EQ(::tcgetattr(terminal_, &now), 0);
    return (now.c_lflag & ECHO) != 0;
  }

  int master_ = -1;
  int terminal_ = -1;
};

TEST_F(TerminalSettings, ACallThatSignalsInterruptIsMadeAgainUntilItIsDone) {
  const std::optional<RawMode> mode = read_raw_mode(terminal_, true);
  ASSERT_TRUE(mode);
  ASSERT_TRUE(echoes());
  failures_to_come = 3;
  failure_errno = EINTR;
  EXPECT_EQ(set_terminal_settings(terminal_, mode->raw), 0);
  EXPECT_EQ(calls, 4);
  EXPECT_FALSE(echoes());
  EXPECT_EQ(set_terminal_settings(terminal_, mode->saved), 0);
  EXPECT_TRUE(echoes());
}

TEST_F(TerminalSettings, AnyOtherFailureIsGivenBackAtOnce) {
  const std::optional<RawMode> mode = read_raw_mode(terminal_, false);
  ASSERT_TRUE(mode);
  failures_to_come = 1;
  failure_errno = EIO;
  EXPECT_EQ(set_terminal_settings(terminal_, mode->raw), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(echoes());
}

TEST_F(TerminalSettings, RawModeReadsAtOnceOnlyWhenAsked) {
  const std::optional<RawMode> at_once = read_raw_mode(terminal_, true);
  const std::optional<RawMode> waiting = read_raw_mode(terminal_, false);
  ASSERT_TRUE(at_once && waiting);
  EXPECT_EQ(at_once->raw.c_cc[VMIN], 0);
  EXPECT_EQ(at_once->raw.c_cc[VTIME], 0);
  EXPECT_EQ(waiting->raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_NE(waiting->saved.c_lflag & ECHO, 0u);
  errno = 0;
  EXPECT_FALSE(read_raw_mode(master_ + 1000, false));  // no such descriptor
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace nublo
