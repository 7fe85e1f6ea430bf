// BackgroundIo: every call's result reaches finish(), whether the side that
// waited for it was spinning or asleep when it came.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "channels/background_io.h"
#include "channels_test_support.h"

namespace nublo {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::string numbered_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Call after call, as the copy hands them over: each read gives the bytes at
// its own offset, the last one short at the end of the file.
TEST(BackgroundIo, EveryReadGivesTheBytesAtItsOffset) {
  TempDir dir;
  const std::string content = numbered_bytes(1 << 20);
  testing::write_file(dir.file("in.bin"), content);
  const int fd = ::open(dir.file("in.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  BackgroundIo io;
  std::vector<char> block(4096);
  for (std::size_t offset = 0; offset < content.size(); offset += block.size() - 7) {
    io.start_read_at(fd, block.data(), block.size(), static_cast<off_t>(offset));
    const WriteResult result = io.finish();
    const std::size_t expected = std::min(block.size(), content.size() - offset);
    ASSERT_EQ(result.written, expected) << "offset " << offset;
    ASSERT_EQ(result.error, 0);
    ASSERT_EQ(std::string(block.data(), expected), content.substr(offset, expected)) << offset;
  }
  ::close(fd);
}

// A write into a full pipe lasts until the pipe is drained, far past any
// spin: the caller sleeps in finish() and must be woken with the result.
TEST(BackgroundIo, ACallerThatSleptGetsTheWholeWrite) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string data = numbered_bytes(1 << 20);
  std::string drained;
  BackgroundIo io;
  io.start_write(ends[1], data.data(), data.size());
  std::thread reader([&] {
    std::this_thread::sleep_for(20ms);
    char buffer[65536];
    while (drained.size() < data.size()) {
      const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      drained.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const WriteResult result = io.finish();
  reader.join();
  EXPECT_EQ(result.written, data.size());
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(drained, data);
  ::close(ends[0]);
  ::close(ends[1]);
}

// A thread left without a call past its spin sleeps: the next call must
// wake it, and a sleeping thread ends with its owner.
TEST(BackgroundIo, AThreadThatSleptTakesTheNextCall) {
  TempDir dir;
  const int fd = ::open(dir.file("out.txt").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  BackgroundIo io;
  std::this_thread::sleep_for(20ms);
  io.start_write(fd, "first ", 6);
  EXPECT_EQ(io.finish().written, 6u);
  std::this_thread::sleep_for(20ms);
  char back[6] = {};
  io.start_read_at(fd, back, sizeof back, 0);
  EXPECT_EQ(io.finish().written, 6u);
  EXPECT_EQ(std::string(back, sizeof back), "first ");
  std::this_thread::sleep_for(20ms);
  ::close(fd);
}

}  // namespace
}  // namespace nublo
