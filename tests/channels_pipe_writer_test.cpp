// The writing side of a channel on a named pipe: the pipe takes what it has
// room for, a wait for more room that a key or a stop ends keeps what waits
// for the end, a request goes in whole or not at all, a reader that leaves
// is a device error, and once bytes are lost nothing after them is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "base/run_end.h"
#include "channels/channel_writer.h"
#include "channels/pipe_waits.h"
#include "channels_test_support.h"
#include "stop_scope.h"
#include "system/stop.h"

namespace nublo {
namespace {

using testing::failure_of;
using testing::letters;

constexpr std::uint16_t device_io_error = 57;

// A pipe whose write end the writer writes, non-blocking as the channel's
// open leaves it; the test reads the other end.
class PipeWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(ends_, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(keyboard_, O_NONBLOCK | O_CLOEXEC), 0);
    old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
    WaitHooks hooks;
    hooks.keyboard = keyboard_[0];
    hooks.key_ends_wait = [this] {
      char byte;
      return ::read(keyboard_[0], &byte, 1) == 1;
    };
    waits_.set_hooks(hooks);
  }
  void TearDown() override {
    for (int fd : {ends_[0], ends_[1], keyboard_[0], keyboard_[1]})
      if (fd >= 0) ::close(fd);
    ::signal(SIGPIPE, old_pipe_);
  }

  int write_end() const { return ends_[1]; }
  void press_key() { ASSERT_EQ(::write(keyboard_[1], "k", 1), 1); }
  // Everything the pipe holds now.
  std::string drain_pipe() {
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(ends_[0], buffer, sizeof buffer)) > 0;)
      out.append(buffer, size_t(n));
    return out;
  }
  void close_reader() {
    ::close(ends_[0]);
    ends_[0] = -1;
  }
  // Fills the pipe with `filler` bytes, so that it has no room left.
  std::size_t fill_pipe() {
    const std::string block(4096, '#');
    std::size_t n = 0;
    for (ssize_t k; (k = ::write(ends_[1], block.data(), block.size())) > 0;) n += size_t(k);
    return n;
  }

  PipeWaits waits_;
  int ends_[2] = {-1, -1};
  int keyboard_[2] = {-1, -1};
  sighandler_t old_pipe_ = SIG_DFL;
};

// Byte by byte, a request that finds no room for what waits ends with the
// key, and nothing of it is put: what waited goes out at the end, and the
// pipe holds exactly the requests before it.
TEST_F(PipeWriter, ARequestGoesInWholeOrNotAtAll) {
  ChannelWriter writer(write_end(), WriteTarget::named_pipe, {.waits = &waits_});
  const std::size_t filler = fill_pipe();
  const std::string before = letters(511);
  for (const char byte : before) writer.put_request(std::string(1, byte), false);
  press_key();
  EXPECT_THROW(writer.put_request("", true), KeyStop);
  EXPECT_EQ(drain_pipe().size(), filler);
  writer.write_out_for_close();
  EXPECT_EQ(drain_pipe(), before);
}

// A batch larger than the pipe: what the pipe takes before a stop stays
// taken, the rest waits, and end_run writes it: the reader gets the
// batch exactly once.
TEST_F(PipeWriter, WhatAStopLeavesUnwrittenGoesOutAtTheEnd) {
  const testing::StopForgottenAtEnd forget;
  ChannelWriter writer(write_end(), WriteTarget::named_pipe, {.waits = &waits_});
  OutputQueue& output = writer.batches();
  output.begin_batches(ByteFilter());
  const std::string batch = letters(200000);
  std::span<char> space = output.space(batch.size());
  ASSERT_GE(space.size(), batch.size());
  batch.copy(space.data(), batch.size());
  output.put_in_place(batch.size());
  ask_stop(SIGTERM);
  // Not handed to the writer's thread, even when asked: a pipe is written on
  // the run's thread, where the stop ends its wait.
  EXPECT_THROW(output.end_batch(ByteFilter(), true), SignalEnd);
  EXPECT_FALSE(output.in_flight());
  std::string got = drain_pipe();
  ASSERT_GT(got.size(), 0u);
  ASSERT_LT(got.size(), batch.size());
  // Room for the rest at once, as a reader that goes on reading gives it.
  ASSERT_GE(::fcntl(write_end(), F_SETPIPE_SZ, 256 * 1024), 256 * 1024);
  waits_.drain_on_key_or_stop();
  writer.write_out_for_close();
  got += drain_pipe();
  EXPECT_EQ(got.size(), batch.size());
  EXPECT_TRUE(got == batch);
}

// A reader that has left: a device error, the channel is to be closed, and
// its close writes nothing and fails no more.
TEST_F(PipeWriter, AReaderThatLeavesIsADeviceError) {
  ChannelWriter writer(write_end(), WriteTarget::named_pipe, {.waits = &waits_});
  writer.put_request(letters(300), false);
  close_reader();
  EXPECT_EQ(failure_of([&] { writer.put_request(letters(300), false); }), device_io_error);
  EXPECT_TRUE(writer.closes_channel());
  EXPECT_EQ(failure_of([&] { writer.write_out_for_close(); }), 0);
}

// After the drain gave up on bytes, a pipe that has room again is written
// nothing more: the reader has a prefix of the output, with no gap in it.
// That holds for the quiet write-out of a channel that was never closed too.
TEST_F(PipeWriter, NothingFollowsBytesThatWereLost) {
  ChannelWriter writer(write_end(), WriteTarget::named_pipe, {.waits = &waits_});
  const std::size_t filler = fill_pipe();
  writer.put_request(letters(100), false);
  waits_.drain();
  writer.write_out_for_close();  // no room within the drain: given up
  EXPECT_EQ(drain_pipe().size(), filler);
  writer.put_request("after", true);
  writer.write_out_quietly();
  EXPECT_EQ(drain_pipe(), "");
  writer.write_out_for_close();
  EXPECT_EQ(drain_pipe(), "");
}

}  // namespace
}  // namespace nublo
