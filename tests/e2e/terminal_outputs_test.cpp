// Terminals as the output. The terminal the run draws on, however it is
// named, is the console: the file's bytes become cells on the screen and
// none reaches the terminal raw. Another terminal is a device: it gets the
// bytes, its settings are left as they are, and when nobody reads it a key
// or a signal still ends the run at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <string>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A file whose bytes would clear the screen and set the window's title,
// were they sent to the terminal as they are.
const std::string hostile =
    "ab\x1b[2J\x1b]0;pwned\x07"
    "cd\r\n";

constexpr std::string_view abort_text = "*** Aborted by Operator";

// The terminal name of the run's own terminal, as its standard error
// names it.
std::string terminal_name_of(pid_t pid) {
  char target[PATH_MAX] = {};
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/2";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Whether the process holds the file of that name open.
bool holds_open(pid_t pid, const std::string& name) {
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    if (std::filesystem::read_symlink(entry.path(), error) == name) return true;
  }
  return false;
}

// A second pseudo-terminal, opened by the test: the run may write to its
// terminal side by name while the test holds its other side.
class OtherTerminal {
 public:
  OtherTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    name_ = ::ptsname(master_);
    // Held open so that the terminal side stays up while the run opens it.
    terminal_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal_ >= 0) ::tcgetattr(terminal_, &initial_);
  }
  ~OtherTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
  }
  OtherTerminal(const OtherTerminal&) = delete;
  OtherTerminal& operator=(const OtherTerminal&) = delete;

  bool ok() const { return terminal_ >= 0; }
  const std::string& name() const { return name_; }
  // Writes to the terminal side until it takes no more: nobody reads it.
  // The system moves what was written on to the reading side's buffer as
  // it goes; once that buffer holds all it can (4095 bytes: 4096, less the
  // one it keeps free) nothing moves any more, and a write refused then is
  // the end of the room. False when that does not come.
  bool fill() const {
    const std::string block(512, '#');
    const auto give_up = Clock::now() + default_timeout;
    while (Clock::now() < give_up) {
      while (::write(terminal_, block.data(), block.size()) > 0) {
      }
      while (::write(terminal_, "#", 1) > 0) {
      }
      int held = 0;
      if (::ioctl(master_, FIONREAD, &held) == 0 && held >= 4095 &&
          ::write(terminal_, "#", 1) < 0 && errno == EAGAIN) {
        return true;
      }
      pollfd room{terminal_, POLLOUT, 0};
      ::poll(&room, 1, 10);
    }
    return false;
  }
  // What the terminal side has sent, once `count` bytes have come or
  // nothing more comes for the default timeout.
  std::string take(std::size_t count) const {
    std::string got;
    char buffer[4096];
    const auto give_up = Clock::now() + default_timeout;
    while (got.size() < count && Clock::now() < give_up) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether its settings are the ones it had before the run.
  bool settings_kept() const {
    termios now{};
    return ::tcgetattr(terminal_, &now) == 0 && same_settings(now, initial_);
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::string name_;
  termios initial_{};
};

class TerminalOutputs : public E2eTest {};

// How the output names the run's own terminal.
enum class OwnName { dev_tty, pts_name, dev_stdout };

struct OwnNameCase {
  const char* name;
  OwnName how;
};

void PrintTo(const OwnNameCase& c, std::ostream* out) { *out << c.name; }

class OwnTerminalAsOutput : public TerminalOutputs,
                            public ::testing::WithParamInterface<OwnNameCase> {};

// The output name is typed at the prompt, once the run's terminal is known.
// The run's copy writes each byte at the cursor, where the counter redraw
// before it left the cursor: the first at row 18, the others on row 16's
// first cell; the bell rings once. Nothing of the file reaches the
// terminal as it stands: no title is set, the screen is not cleared.
TEST_P(OwnTerminalAsOutput, ItsBytesBecomeCellsAndNoneReachesTheTerminal) {
  write_file("in.txt", hostile);
  PtySession s = start_nublo({"in.txt"});
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  std::string output;
  switch (GetParam().how) {
    case OwnName::dev_tty:
      output = "/dev/tty";
      break;
    case OwnName::pts_name:
      output = terminal_name_of(s.pid());
      ASSERT_EQ(output.rfind("/dev/pts/", 0), 0u) << output;
      break;
    case OwnName::dev_stdout:
      output = "/dev/stdout";
      break;
  }
  s.send(output + "\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0));
  const std::string& raw = s.raw_output();
  EXPECT_EQ(raw.find("\x1b]"), std::string::npos) << "a title sequence reached the terminal";
  EXPECT_EQ(raw.find("ab\x1b[2J"), std::string::npos) << "the file's bytes reached the terminal";
  EXPECT_EQ(s.text_at(2, 27, 22), "NUBLO - The Quenthorax");
  EXPECT_EQ(s.text_at(18, 1, 2), "a ");
  EXPECT_EQ(s.row_text(16), "d" + std::string(25, ' ') + "End-of-File marks removed:  0");
  EXPECT_EQ(s.text_at(15, 27, 16), "Lines Copied:  1");
  EXPECT_EQ(s.bells(), 1);
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

INSTANTIATE_TEST_SUITE_P(, OwnTerminalAsOutput,
                         ::testing::Values(OwnNameCase{"dev_tty", OwnName::dev_tty},
                                           OwnNameCase{"pts_name", OwnName::pts_name},
                                           OwnNameCase{"dev_stdout", OwnName::dev_stdout}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another terminal gets the file's bytes as any program's output reaches
// it: its own output handling, left on, turns each LF into CR LF.
TEST_F(TerminalOutputs, AnotherTerminalGetsTheBytesWithItsSettingsKept) {
  OtherTerminal other;
  if (!other.ok()) GTEST_SKIP() << "no second pseudo-terminal";
  write_file("in.txt", hostile);
  PtySession s = start_nublo({"in.txt", other.name()});
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0));
  const std::string expected =
      "ab\x1b[2J\x1b]0;pwned\x07"
      "cd\r\r\n\r\r\n";
  EXPECT_EQ(other.take(expected.size()), expected);
  EXPECT_TRUE(other.settings_kept());
  EXPECT_EQ(s.raw_output().find("\x1b]"), std::string::npos);
}

// How a run that writes to a terminal nobody reads is ended.
enum class Ending { sigterm, key };

struct UnreadCase {
  const char* name;
  Ending ending;
};

void PrintTo(const UnreadCase& c, std::ostream* out) { *out << c.name; }

class UnreadTerminalAsOutput : public TerminalOutputs,
                               public ::testing::WithParamInterface<UnreadCase> {};

// The terminal is full before the run starts, so the copy's first write
// waits for room, with the screen drawn. SIGTERM, whenever it comes once
// the output is open, ends the run by that signal within two seconds (the
// drain's second and half a second), the run's terminal put back; a key
// stops the copy as the operator's key does, with status 2. The other
// terminal's settings are never changed.
TEST_P(UnreadTerminalAsOutput, ASignalOrAKeyEndsTheRunAtOnce) {
  OtherTerminal other;
  if (!other.ok()) GTEST_SKIP() << "no second pseudo-terminal";
  ASSERT_TRUE(other.fill()) << "the second terminal never became full";
  write_file("in.txt", text_input(100000));
  PtySession s = start_nublo({"in.txt", other.name()});
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) { return holds_open(p.pid(), other.name()); }))
      << s.dump();
  EXPECT_TRUE(s.wait_for_text(17, 27, "Form Feeds removed:  0")) << s.dump();
  EXPECT_FALSE(s.wait_for([](const PtySession& p) { return p.exit_status().has_value(); }, 200ms))
      << "the run ended though the terminal takes nothing: " << s.dump();
  EXPECT_TRUE(other.settings_kept());
  const auto start = Clock::now();
  switch (GetParam().ending) {
    case Ending::sigterm:
      s.signal(SIGTERM);
      break;
    case Ending::key:
      s.send("x");
      break;
  }
  const auto status = s.wait_exit();
  const auto took = Clock::now() - start;
  ASSERT_TRUE(status) << "the run did not end: " << s.dump();
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  switch (GetParam().ending) {
    case Ending::sigterm:
      EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
      break;
    case Ending::key:
      EXPECT_EQ(*status, ExitStatus::exit_code(2));
      EXPECT_EQ(s.text_at(20, 19, 23), abort_text);
      break;
  }
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()))
      << describe(s.slave_termios()) << " vs " << describe(s.initial_termios());
  EXPECT_TRUE(other.settings_kept());
}

INSTANTIATE_TEST_SUITE_P(, UnreadTerminalAsOutput,
                         ::testing::Values(UnreadCase{"sigterm", Ending::sigterm},
                                           UnreadCase{"key", Ending::key}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nublo::e2e
