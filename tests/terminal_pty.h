// Pty: a pseudo-terminal for tests of the terminal layer, which then runs on
// the slave side while the test types into and reads from the master side.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace nublo::testing {

class Pty {
 public:
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
    }
  }
  ~Pty() {
    close_master();
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Types `bytes` on the terminal.
  void type(std::string_view bytes) const {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Waits until typed input has reached the slave side.
  void wait_until_readable() const {
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "typed input never arrived";
  }
  // Everything the program sent to the terminal so far: a marker is sent
  // after it on the same terminal, and the output is read up to the marker.
  std::string output() const {
    static constexpr std::string_view marker = "\x01<end of output>";
    EXPECT_EQ(::write(slave_, marker.data(), marker.size()), static_cast<ssize_t>(marker.size()));
    std::string got;
    while (got.size() < marker.size() ||
           std::string_view(got).substr(got.size() - marker.size()) != marker) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) {
        ADD_FAILURE() << "output marker never arrived";
        return got;
      }
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        ADD_FAILURE() << "reading the terminal's output failed";
        return got;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    got.resize(got.size() - marker.size());
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace nublo::testing
