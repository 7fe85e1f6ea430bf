// The run's trap over the close that follows a failed open: once an open
// has failed, a failure of that close is caught like the open's, and the run
// ends as an open failure does; the same failure after a copy is reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/run_failure.h"
#include "channels/channel_table.h"
#include "channels_test_support.h"
#include "console/console.h"
#include "console_fakes.h"
#include "screen/run_sequence.h"

namespace {

// The host file whose next close(2) fails with EIO, after closing it.
std::string close_fails_for;
int closes_failed = 0;

std::string path_of(int fd) {
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// This test program's close(2): every other close is the system's own.
extern "C" int close(int fd) {
  if (!close_fails_for.empty() && path_of(fd) == close_fails_for) {
    close_fails_for.clear();
    ++closes_failed;
    ::syscall(SYS_close, fd);
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_close, fd));
}

namespace nublo {
namespace {

using testing::TempDir;

class RunTrap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(old_dir_, sizeof old_dir_), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    testing::write_file(dir_.file("in.txt"), "some text\r\n");
    closes_failed = 0;
  }
  void TearDown() override {
    close_fails_for.clear();
    ASSERT_EQ(::chdir(old_dir_), 0);
  }

  // Runs the sequence on the command tail with the input's close failing.
  ExitStatus run_with_failing_input_close(const std::string& tail) {
    close_fails_for = std::filesystem::canonical(dir_.file("in.txt")).string();
    testing::FakeDisplay display;
    testing::FakeKeys keys;
    Console console(screen_, display, keys, ConsoleStreams{}, nullptr);
    ChannelTable channels;
    return run_sequence(console, channels, tail);
  }

  bool screen_shows(std::string_view text) const {
    for (int row = 1; row <= screen_.height(); ++row) {
      if (std::string(screen_.row_text(row)).find(text) != std::string::npos) return true;
    }
    return false;
  }

  TempDir dir_;
  char old_dir_[PATH_MAX] = {};
  Screen screen_{80, 25};
};

TEST_F(RunTrap, TheCloseAfterAFailedOpenIsTrapped) {
  ExitStatus status = ExitStatus::completed;
  EXPECT_NO_THROW(status = run_with_failing_input_close("IN.TXT NODIR\\OUT.TXT"));
  EXPECT_EQ(closes_failed, 1);  // the input was open, and its close failed
  EXPECT_EQ(status, ExitStatus::failed);
  EXPECT_TRUE(screen_shows("Unable to open NODIR\\OUT.TXT"));
  // The close's failure is not reported.
  EXPECT_FALSE(screen_shows("in line 0 of module NUBLO"));
}

TEST_F(RunTrap, TheSameCloseAfterACopyIsAFailure) {
  std::uint16_t code = 0;
  try {
    run_with_failing_input_close("IN.TXT OUT.TXT");
  } catch (const RunFailure& failure) {
    code = failure.code;
  }
  EXPECT_EQ(closes_failed, 1);
  EXPECT_NE(code, 0);
  EXPECT_FALSE(screen_shows("Unable to open"));
}

}  // namespace
}  // namespace nublo
