// Pipe: both ends of a non-blocking pipe for the tests, closed at the end;
// bytes put in, taken out, and the pipe filled until it takes no more.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace nublo::testing {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (ends[0] >= 0) ::close(ends[0]);
    ends[0] = -1;
  }
  void close_write() {
    if (ends[1] >= 0) ::close(ends[1]);
    ends[1] = -1;
  }
  void put(const char* byte) const { ASSERT_EQ(::write(ends[1], byte, 1), 1); }
  // Takes one byte; false when there is none.
  bool take() const {
    char byte;
    return ::read(ends[0], &byte, 1) == 1;
  }
  // Writes until the pipe takes no more.
  void fill() const {
    const std::string block(4096, 'x');
    while (::write(ends[1], block.data(), block.size()) > 0) {
    }
  }
  int read_end() const { return ends[0]; }
  int write_end() const { return ends[1]; }
  int ends[2] = {-1, -1};
};

}  // namespace nublo::testing
