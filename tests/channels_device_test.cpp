// Channels on character devices: the null device, which the copy writes in
// batches as it writes a file, and a terminal, whose settings are left as
// they are, which gets each write request when it ends even while the copy
// batches and never gets byte 26; the terminal the run draws on, by
// whatever name, is the console, whose bytes are shown and not written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "channels/channel_table.h"
#include "channels_test_support.h"
#include "system/terminal_device.h"

namespace nublo {
namespace {

using testing::failure_of;

TEST(DeviceTest, TheNullDeviceIsAWritingTextChannelWithoutEndSearch) {
  ChannelTable table;
  table.open_append("/dev/null", 2);
  table.write_line(2, std::string("a\x1a"
                                  "b"));
  table.write_text(2, std::string(2000, 'x'));
  EXPECT_EQ(failure_of([&] { table.at_end(2); }), 54);
  EXPECT_EQ(failure_of([&] { table.read_bytes(1, 2); }), 62);
  table.open_bytes("/dev/null", 1);
  EXPECT_FALSE(table.at_end(1));
  EXPECT_EQ(table.read_bytes(1, 1), "");
  EXPECT_TRUE(table.at_end(1));
  table.close_all();
  EXPECT_FALSE(table.any_open());
}

// A pseudo-terminal: what the channel writes to its terminal side is read
// back on its controlling side.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    terminal_path_ = ::ptsname(master_);
    // Held open so that the terminal side stays up between the channel's opens.
    terminal_ = ::open(terminal_path_.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return terminal_ >= 0; }
  const std::string& terminal_path() const { return terminal_path_; }
  // A descriptor the test holds on the terminal side.
  int terminal() const { return terminal_; }
  tcflag_t output_flags() const { return settings().c_oflag; }
  termios settings() const {
    termios settings{};
    ::tcgetattr(terminal_, &settings);
    return settings;
  }
  // Whether the terminal's settings are `before` in every flag and
  // control character.
  bool settings_are(const termios& before) const {
    const termios now = settings();
    return now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
           now.c_cflag == before.c_cflag && now.c_lflag == before.c_lflag &&
           std::equal(std::begin(now.c_cc), std::end(now.c_cc), std::begin(before.c_cc));
  }
  // Reads the n bytes that the terminal side sent; fewer when nothing more
  // comes for ten seconds.
  std::string take(std::size_t n) const {
    std::string got;
    while (got.size() < n) {
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, 10000) != 1) break;
      char buffer[256];
      const ssize_t r = ::read(master_, buffer, std::min(sizeof buffer, n - got.size()));
      if (r <= 0) break;
      got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
  }
  // Whatever else the terminal side sent, without waiting.
  std::string rest() const {
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    std::string got;
    char buffer[256];
    for (ssize_t r; (r = ::read(master_, buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(r));
    }
    ::fcntl(master_, F_SETFL, flags);
    return got;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::string terminal_path_;
};

// The terminal's own output handling stays on: the line end's LF reaches
// it as CR LF, as it would from any program writing there.
TEST(DeviceTest, ATerminalGetsEachRequestWhenItEndsAndNeverByte26AndKeepsItsSettings) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  const termios before = pty.settings();
  ASSERT_NE(before.c_oflag & ONLCR, 0u);  // a new terminal turns LF into CR LF
  ChannelTable table;
  table.open_append(pty.terminal_path(), 2);
  EXPECT_TRUE(pty.settings_are(before));
  table.write_text(2, "A");
  EXPECT_EQ(pty.take(1), "A");
  table.write_text(2, std::string("\x1a"
                                  "B\x1a\x1a"
                                  "C"));
  EXPECT_EQ(pty.take(2), "BC");
  table.write_line(2, "");
  EXPECT_EQ(pty.take(3), "\r\r\n");
  table.write_text(2, std::string(1, '\x1a'));
  table.close_all();
  EXPECT_EQ(pty.rest(), "");
  EXPECT_TRUE(pty.settings_are(before));
}

// The copy's fast path takes a file or the null device as its output, by
// whatever name the null device is opened; any other character device gets
// each request when it ends, so the copy goes byte by byte there.
TEST(DeviceTest, OnlyAFileOrTheNullDeviceTakesTheCopysBatches) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  testing::TempDir dir;
  testing::write_file(dir.file("in.txt"), "input");
  std::filesystem::create_symlink("/dev/null", dir.file("quiet"));
  const struct {
    std::string output;
    bool batches;
  } cases[] = {
      {dir.file("out.txt"), true}, {"NUL", true},        {"/dev/null", true},
      {dir.file("quiet"), true},   {"/dev/zero", false}, {pty.terminal_path(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    ChannelTable table;
    table.open_bytes(dir.file("in.txt"), 1);
    table.open_append(c.output, 2);
    EXPECT_EQ(table.span_channels(1, 2).has_value(), c.batches);
    table.close_all();
  }
}

// Batching asked of a terminal changes nothing: each request is there when
// it ends, without byte 26.
TEST(DeviceTest, ATerminalGetsEachRequestWhileTheCopyBatches) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  ChannelTable table;
  table.open_append(pty.terminal_path(), 2);
  table.batch_writes(2, true);
  table.write_text(2, "A");
  EXPECT_EQ(pty.rest(), "A");
  table.write_line(2, std::string("B\x1a"
                                  "C"));
  EXPECT_EQ(pty.rest(), "BC\r\r\n");
  table.batch_writes(2, false);
  table.close_all();
  EXPECT_EQ(pty.rest(), "");
}

TEST(DeviceTest, ATerminalOpenedForBytesKeepsItsSettings) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  const termios before = pty.settings();
  ChannelTable table;
  table.open_bytes(pty.terminal_path(), 1);
  EXPECT_TRUE(pty.settings_are(before));
  table.close_all();
  EXPECT_TRUE(pty.settings_are(before));
}

// The terminal the run draws on is the console however it is named: by its
// own name, through a link, as /dev/stdout names it (the descriptor's entry
// in /proc). Its bytes are shown, without byte 26, and none reaches the
// terminal, an escape sequence least of all; it takes no batches. Another
// terminal open beside it is a device and gets the bytes.
TEST(DeviceTest, TheTerminalTheRunDrawsOnIsTheConsoleByAnyName) {
  Pty screen;
  Pty other;
  if (!screen.ok() || !other.ok()) GTEST_SKIP() << "no pseudo-terminal";
  const std::optional<dev_t> device = terminal_device(screen.terminal());
  ASSERT_TRUE(device.has_value());
  testing::TempDir dir;
  testing::write_file(dir.file("in.txt"), "input");
  std::filesystem::create_symlink(screen.terminal_path(), dir.file("screen"));
  const std::string names[] = {
      screen.terminal_path(),
      dir.file("screen"),
      "/proc/self/fd/" + std::to_string(screen.terminal()),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string shown;
    ChannelTable table;
    table.set_console_device({*device, [&shown](std::string_view bytes) { shown.append(bytes); }});
    table.open_bytes(dir.file("in.txt"), 1);
    table.open_append(name, 2);
    table.open_append(other.terminal_path(), 3);
    EXPECT_FALSE(table.span_channels(1, 2).has_value());
    table.write_text(2, std::string("a\x1a\x1b[2J"));
    table.write_line(2, "\x1b]0;title\x07");
    table.write_text(3, std::string("b\x1a\x1b[2J"));
    EXPECT_EQ(shown, "a\x1b[2J\x1b]0;title\x07\r\n");
    EXPECT_EQ(other.take(5), "b\x1b[2J");
    table.close_all();
    EXPECT_EQ(screen.rest(), "");
    EXPECT_EQ(other.rest(), "");
  }
}

}  // namespace
}  // namespace nublo
