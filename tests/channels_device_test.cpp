// Channels on character devices: the null device, which the copy writes in
// batches as it writes a file, and a terminal, which is switched to raw
// transfer, gets each write request when it ends even while the copy
// batches, never gets byte 26, and has its settings put back at close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "channels/channel_table.h"
#include "channels_test_support.h"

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
  tcflag_t output_flags() const {
    termios settings{};
    ::tcgetattr(terminal_, &settings);
    return settings.c_oflag;
  }
  // Reads the n bytes that the terminal side sent.
  std::string take(std::size_t n) const {
    std::string got;
    while (got.size() < n) {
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

TEST(DeviceTest, ATerminalGetsEachRequestRawWhenItEndsAndNeverByte26) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  ASSERT_NE(pty.output_flags() & ONLCR, 0u);  // a new terminal turns LF into CR LF
  ChannelTable table;
  table.open_append(pty.terminal_path(), 2);
  EXPECT_EQ(pty.output_flags() & OPOST, 0u);
  table.write_text(2, "A");
  EXPECT_EQ(pty.take(1), "A");
  table.write_text(2, std::string("\x1a"
                                  "B\x1a\x1a"
                                  "C"));
  EXPECT_EQ(pty.take(2), "BC");
  table.write_line(2, "");
  EXPECT_EQ(pty.take(2), "\r\n");  // raw: the LF is not turned into CR LF
  table.write_text(2, std::string(1, '\x1a'));
  table.close_all();
  EXPECT_EQ(pty.rest(), "");
  EXPECT_NE(pty.output_flags() & ONLCR, 0u);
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
  EXPECT_EQ(pty.rest(), "BC\r\n");
  table.batch_writes(2, false);
  table.close_all();
  EXPECT_EQ(pty.rest(), "");
}

TEST(DeviceTest, ATerminalOpenedForBytesIsReadRawAndPutBack) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  ChannelTable table;
  table.open_bytes(pty.terminal_path(), 1);
  EXPECT_EQ(pty.output_flags() & OPOST, 0u);
  table.close_all();
  EXPECT_NE(pty.output_flags() & OPOST, 0u);
}

}  // namespace
}  // namespace nublo
