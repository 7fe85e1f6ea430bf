// The rules of a write to a device: a device, the null device and the
// console too, never gets byte 26 while a file gets every byte; a device's
// short write is a device error that closes the channel, a refused one
// leaves it open; and the console's bytes are shown, never written to its
// descriptor, so nothing there can fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "channels/channel_writer.h"
#include "channels/pipe_waits.h"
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

// What the console's channel shows, request by request.
struct Shown {
  std::string bytes;
  OutputLinks links(PipeWaits& waits) {
    OutputLinks links;
    links.waits = &waits;
    links.show = [this](std::string_view shown) { bytes += shown; };
    return links;
  }
};

// "\032" is byte 26, the end-of-file mark.
TEST(DeviceOutputTest, NoDeviceGetsByte26AndAFileGetsEveryByte) {
  const struct {
    const char* kind;
    WriteTarget target;
    std::string written;
    std::string shown;
  } cases[] = {
      {"file", WriteTarget::file, "a\032b\r\n\032\032c", ""},
      {"device", WriteTarget::device, "ab\r\nc", ""},
      {"console", WriteTarget::console, "", "ab\r\nc"},
      {"null device", WriteTarget::null_device, "ab\r\nc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    PipeWaits waits;
    Shown shown;
    {
      ChannelWriter writer(ends[1], c.target, shown.links(waits));
      writer.put_request("a\032b", true);
      writer.put_request("\032\032", false);
      writer.put_request("c", false);
      writer.write_out_for_close();
    }
    ::close(ends[1]);
    EXPECT_EQ(read_all(ends[0]), c.written);
    EXPECT_EQ(shown.bytes, c.shown);
    ::close(ends[0]);
  }
}

// A write that stops short is one into a file at its size limit; a refused
// one is one on a descriptor open only for reading. A device's short write
// closes the channel, a refused one leaves it open; the console's
// descriptor is never written, so neither fails it, and each request is
// shown as it ends.
TEST(DeviceOutputTest, ADeviceWriteFailsAndTheConsoleNeverDoes) {
  TempDir dir;
  const struct {
    const char* kind;
    WriteTarget target;
    bool refused;
    std::uint16_t failure;
    bool closes;
  } cases[] = {
      {"console, full", WriteTarget::console, false, 0, false},
      {"device, stopped short", WriteTarget::device, false, device_io_error, true},
      {"console, refused", WriteTarget::console, true, 0, false},
      {"device, refused", WriteTarget::device, true, device_io_error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = dir.file("device.txt");
    testing::write_file(path, "");
    const int fd = ::open(path.c_str(), (c.refused ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PipeWaits waits;
    Shown shown;
    {
      ChannelWriter writer(fd, c.target, shown.links(waits));
      {
        FileSizeLimit full(0);
        EXPECT_EQ(failure_of([&] { writer.put_request("abc", true); }), c.failure);
        EXPECT_EQ(shown.bytes, c.failure == 0 ? "abc\r\n" : "");
      }
      EXPECT_EQ(writer.closes_channel(), c.closes);
      if (c.failure == 0) {
        writer.put_request("d", false);
        EXPECT_EQ(shown.bytes, "abc\r\nd");
        writer.write_out_for_close();
      }
    }
    ::close(fd);
    EXPECT_EQ(testing::read_file(path), "");
  }
}

}  // namespace
}  // namespace nublo
