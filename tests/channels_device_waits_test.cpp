// The waits of a channel on a device that takes nothing (a terminal nobody
// reads): each wait for room watches the keyboard and the stop, so that a
// key or a signal ends it; what it leaves waiting gets the drain at the end
// and is given up when the drain is over; and the terminal's settings are
// never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "base/run_end.h"
#include "channels/channel_table.h"
#include "stop_scope.h"
#include "system/stop.h"
#include "terminal_pty.h"
#include "test_pipe.h"

namespace nublo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Everything the terminal's reader can take now.
std::string take_all(int master) {
  std::string got;
  char buffer[4096];
  for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

class DeviceWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty_.slave(), 0);
    path_ = ::ttyname(pty_.slave());
    ASSERT_EQ(::tcgetattr(pty_.slave(), &before_), 0);
    WaitHooks hooks;
    hooks.keyboard = keyboard_.ends[0];
    hooks.key_ends_wait = [this] { return keyboard_.take(); };
    table_.set_wait_hooks(hooks);
    table_.open_append(path_, 2);
  }
  void TearDown() override {
    done_ = true;
    if (rescuer_.joinable()) rescuer_.join();
  }

  // Fills the terminal's output until it takes no more: nobody reads it.
  // The system moves what was written on to the reading side's buffer as
  // it goes; once that buffer holds all it can (4095 bytes: 4096, less the
  // one it keeps free) nothing moves any more, and a write refused then is
  // the end of the room. Should a write wait where it must not, the
  // terminal is read after five seconds, so that the fault shows as a failed
  // check and not as a hang.
  void fill_terminal() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string block(512, '#');
    bool full = false;
    for (const auto give_up = Clock::now() + 10s; !full && Clock::now() < give_up;) {
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      while (::write(fd, "#", 1) > 0) {
      }
      int held = 0;
      full = ::ioctl(pty_.master(), FIONREAD, &held) == 0 && held >= 4095 &&
             ::write(fd, "#", 1) < 0 && errno == EAGAIN;
      pollfd room{fd, POLLOUT, 0};
      if (!full) ::poll(&room, 1, 10);
    }
    ::close(fd);
    ASSERT_TRUE(full) << "the terminal never became full";
    rescuer_ = std::thread([this] {
      const auto at = Clock::now() + 5s;
      while (!done_ && Clock::now() < at) std::this_thread::sleep_for(10ms);
      while (!done_) {
        rescued_ += take_all(pty_.master()).size();
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  // The terminal's settings are as they were before the channel opened.
  bool settings_kept() const {
    termios now{};
    return ::tcgetattr(pty_.slave(), &now) == 0 && now.c_iflag == before_.c_iflag &&
           now.c_oflag == before_.c_oflag && now.c_cflag == before_.c_cflag &&
           now.c_lflag == before_.c_lflag;
  }
  // How long close_all() took.
  Clock::duration closing_time() {
    const auto start = Clock::now();
    table_.close_all();
    return Clock::now() - start;
  }

  testing::Pty pty_;
  testing::Pipe keyboard_;
  std::string path_;
  termios before_{};
  ChannelTable table_;
  std::thread rescuer_;
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> rescued_{0};
};

// A key ends the wait for room as the operator's key ends the copy; the
// end's writes wait at most the drain's second, then what waits is given up.
TEST_F(DeviceWaits, AKeyEndsTheWaitForRoomAndTheDrainGivesUp) {
  ASSERT_NO_FATAL_FAILURE(fill_terminal());
  keyboard_.put("k");
  EXPECT_THROW(table_.write_text(2, "a"), KeyStop);
  EXPECT_TRUE(settings_kept());
  table_.drain_waits();
  table_.write_line(2, "");
  EXPECT_LT(closing_time(), 1500ms);
  EXPECT_EQ(rescued_, 0u) << "a write waited for the terminal's reader";
  const std::string taken = take_all(pty_.master());
  EXPECT_EQ(taken.find_first_not_of('#'), std::string::npos);
  EXPECT_TRUE(settings_kept());
}

// A stop ends the wait for room; the end, which drains once a stop has been
// asked for, is over within the drain's second.
TEST_F(DeviceWaits, AStopEndsTheWaitForRoomAndTheEndIsOverWithinTheDrain) {
  const testing::StopForgottenAtEnd forget;
  ASSERT_NO_FATAL_FAILURE(fill_terminal());
  ask_stop(SIGTERM);
  EXPECT_THROW(table_.write_text(2, "a"), SignalEnd);
  table_.drain_on_key_or_stop();
  EXPECT_LT(closing_time(), 1500ms);
  EXPECT_EQ(rescued_, 0u) << "a write waited for the terminal's reader";
  EXPECT_TRUE(settings_kept());
}

// Room that comes during the drain takes what the key left waiting and the
// line end after it, whole and in order.
TEST_F(DeviceWaits, WhatAKeyLeftWaitingGoesOutWhenRoomComesDuringTheDrain) {
  ASSERT_NO_FATAL_FAILURE(fill_terminal());
  keyboard_.put("k");
  EXPECT_THROW(table_.write_text(2, "a"), KeyStop);
  table_.drain_waits();
  std::string taken;
  std::atomic<bool> closed{false};
  std::thread reader([&] {
    while (!closed) {
      taken += take_all(pty_.master());
      std::this_thread::sleep_for(1ms);
    }
    taken += take_all(pty_.master());
  });
  table_.write_line(2, "");
  table_.close_all();
  closed = true;
  reader.join();
  // The terminal's own output handling, left on, turns the LF into CR LF.
  const std::size_t end = taken.find_first_not_of('#');
  ASSERT_NE(end, std::string::npos) << "nothing after the filler";
  EXPECT_EQ(taken.substr(end), "a\r\r\n");
}

}  // namespace
}  // namespace nublo
