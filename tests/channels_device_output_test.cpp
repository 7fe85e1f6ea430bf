// The two rules of a write to a device: a device, the null device too,
// never gets byte 26 while a file gets every byte; and a console write that
// comes back one byte short counts as complete, where any other device's
// short write is a device error that closes the channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "channels/channel_writer.h"
#include "channels_test_support.h"

namespace nublo {
namespace {

using testing::failure_of;
using testing::FileSizeLimit;
using testing::TempDir;

constexpr std::uint16_t device_io_error = 57;

// Everything the pipe holds once its write end is closed.
std::string read_all(int fd) {
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// "\032" is byte 26, the end-of-file mark.
TEST(DeviceOutputTest, NoDeviceGetsByte26AndAFileGetsEveryByte) {
  const struct {
    const char* kind;
    WriteTarget target;
    bool console;
    std::string expected;
  } cases[] = {
      {"file", WriteTarget::file, false, "a\032b\r\n\032\032c"},
      {"device", WriteTarget::device, false, "ab\r\nc"},
      {"console", WriteTarget::device, true, "ab\r\nc"},
      {"null device", WriteTarget::null_device, false, "ab\r\nc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    {
      ChannelWriter writer(ends[1], c.target, c.console);
      writer.write("a\032b", true);
      writer.write("\032\032", false);
      writer.write("c", false);
      writer.write_out_for_close();
    }
    ::close(ends[1]);
    EXPECT_EQ(read_all(ends[0]), c.expected);
    ::close(ends[0]);
  }
}

// A write that stops short is one into a file at its size limit; a refused
// one is one on a descriptor open only for reading. Only the console's short
// write counts as complete: the channel stays open and the next write goes
// out once there is room again.
TEST(DeviceOutputTest, OnlyAConsoleWriteOneByteShortCountsAsComplete) {
  TempDir dir;
  const struct {
    const char* kind;
    bool console;
    bool refused;
    std::uint16_t failure;
    bool closes;
  } cases[] = {
      {"console, stopped short", true, false, 0, false},
      {"device, stopped short", false, false, device_io_error, true},
      {"console, refused", true, true, device_io_error, false},
      {"device, refused", false, true, device_io_error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = dir.file("device.txt");
    testing::write_file(path, "");
    const int fd = ::open(path.c_str(), (c.refused ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
      ChannelWriter writer(fd, WriteTarget::device, c.console);
      {
        FileSizeLimit full(0);
        EXPECT_EQ(failure_of([&] { writer.write("abc", true); }), c.failure);
      }
      EXPECT_EQ(writer.closes_channel(), c.closes);
      if (c.failure == 0) {
        writer.write("d", false);
        writer.write_out_for_close();
      }
    }
    ::close(fd);
    EXPECT_EQ(testing::read_file(path), c.failure == 0 ? "d" : "");
  }
}

}  // namespace
}  // namespace nublo
