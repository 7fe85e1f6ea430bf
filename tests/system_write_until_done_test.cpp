#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stop_scope.h"
#include "system/stop.h"
#include "system/write_until_done.h"

namespace nublo {
namespace {

// A pipe that takes 64 KiB, both ends non-blocking.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends, O_NONBLOCK), 0); }
  ~Pipe() {
    for (const int fd : ends)
      if (fd >= 0) ::close(fd);
  }
  // Everything waiting in the pipe.
  std::string drain() const {
    std::string got;
    char buffer[16384];
    ssize_t n;
    while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
  int ends[2] = {-1, -1};
};

std::string bytes(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// A non-blocking descriptor that is full: the loop waits for room and goes
// on, and every byte arrives in order.
TEST(WriteUntilDone, WaitsForRoomAfterARefusalAndGoesOn) {
  Pipe pipe;
  const std::string sent = bytes(200000);
  std::string received;
  int waits = 0;
  const WriteResult result =
      write_until_done(pipe.ends[1], sent.data(), sent.size(), RoomCheck::after_refusal, [&] {
        ++waits;
        received += pipe.drain();
        return true;
      });
  received += pipe.drain();
  EXPECT_EQ(result.written, sent.size());
  EXPECT_EQ(result.error, 0);
  EXPECT_GE(waits, 1);
  EXPECT_EQ(received, sent);
}

// A wait that gives up, or no wait at all: the loop ends with what was
// taken, and the refusal is the error.
TEST(WriteUntilDone, EndsWithEagainWhenNoRoomComes) {
  for (const RoomCheck check : {RoomCheck::after_refusal, RoomCheck::none}) {
    Pipe pipe;
    const std::string sent = bytes(200000);
    int waits = 0;
    const WriteResult result = write_until_done(pipe.ends[1], sent.data(), sent.size(), check, [&] {
      ++waits;
      return false;
    });
    const std::string received = pipe.drain();
    EXPECT_EQ(result.error, EAGAIN);
    EXPECT_EQ(result.written, received.size());
    EXPECT_EQ(received, sent.substr(0, received.size()));
    EXPECT_LT(result.written, sent.size());
    EXPECT_EQ(waits, check == RoomCheck::none ? 0 : 1);
  }
}

// A descriptor whose writes could wait: a wait comes before every write, and
// no write is larger than what a pipe with room takes at once.
TEST(WriteUntilDone, WaitsBeforeEachWriteOfAtMostPipeBuf) {
  Pipe pipe;
  const std::string sent = bytes(2 * PIPE_BUF + 1);
  std::string received;
  std::size_t largest_write = 0;
  int waits = 0;
  const WriteResult result =
      write_until_done(pipe.ends[1], sent.data(), sent.size(), RoomCheck::before_each_write, [&] {
        ++waits;
        const std::string got = pipe.drain();
        largest_write = std::max(largest_write, got.size());
        received += got;
        return true;
      });
  const std::string last = pipe.drain();
  largest_write = std::max(largest_write, last.size());
  received += last;
  EXPECT_EQ(result.written, sent.size());
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(largest_write, static_cast<std::size_t>(PIPE_BUF));
  EXPECT_EQ(received, sent);

  // The first wait gives up: nothing is written.
  const WriteResult none = write_until_done(pipe.ends[1], sent.data(), sent.size(),
                                            RoomCheck::before_each_write, [] { return false; });
  EXPECT_EQ(none.written, 0u);
  EXPECT_EQ(none.error, 0);
}

// A reader that has gone: the system's error, nothing more tried.
TEST(WriteUntilDone, AReaderThatHasGoneIsTheError) {
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old);
  Pipe pipe;
  ::close(pipe.ends[0]);
  pipe.ends[0] = -1;
  int waits = 0;
  const std::string sent = bytes(10);
  const WriteResult result =
      write_until_done(pipe.ends[1], sent.data(), sent.size(), RoomCheck::after_refusal, [&] {
        ++waits;
        return true;
      });
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(result.written, 0u);
  EXPECT_EQ(result.error, EPIPE);
  EXPECT_EQ(waits, 0);
}

// A call that answers as a script says: each step the count it takes (up to
// what it is given), or -1 with its errno; what it took, in order.
struct ScriptedWrite {
  struct Step {
    ssize_t taken;
    int error;
  };
  explicit ScriptedWrite(std::vector<Step> script) : steps(std::move(script)) {}
  std::vector<Step> steps;
  std::size_t next = 0;
  std::string took;
  ssize_t operator()(const char* bytes, std::size_t count) {
    const Step step = next < steps.size() ? steps[next++] : Step{static_cast<ssize_t>(count), 0};
    if (step.taken < 0) {
      errno = step.error;
      return -1;
    }
    const std::size_t n = std::min(count, static_cast<std::size_t>(step.taken));
    took.append(bytes, n);
    return static_cast<ssize_t>(n);
  }
};

// A write that a timer interrupts: an interruption and a short write are
// each followed by a wait for room, which may give up (EAGAIN, what was
// taken kept); the other checks write again at once.
TEST(WriteUntilDone, AnInterruptedOrShortWriteWaitsForRoomFirst) {
  const std::string sent = bytes(10);
  struct Case {
    RoomCheck check;
    bool room_comes;
    int waits;
    std::size_t written;
    int error;
  };
  for (const Case& c :
       {Case{RoomCheck::after_interruption, true, 2, 10, 0},
        Case{RoomCheck::after_interruption, false, 1, 0, EAGAIN},
        Case{RoomCheck::after_refusal, true, 0, 10, 0}, Case{RoomCheck::none, true, 0, 10, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.check));
    ScriptedWrite call{{{-1, EINTR}, {3, 0}}};
    int waits = 0;
    const WriteResult result =
        write_until_done_by(std::ref(call), sent.data(), sent.size(), c.check, [&] {
          ++waits;
          return c.room_comes;
        });
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(result.written, c.written);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(call.took, sent.substr(0, c.written));
  }
  // Given up after the short write: its three bytes count.
  ScriptedWrite call{{{3, 0}}};
  const WriteResult result =
      write_until_done_by(std::ref(call), sent.data(), sent.size(), RoomCheck::after_interruption,
                          [] { return false; });
  EXPECT_EQ(result.written, 3u);
  EXPECT_EQ(result.error, EAGAIN);

  // A refusal of a descriptor the caller made non-blocking waits too.
  ScriptedWrite refused{{{-1, EAGAIN}}};
  int waits = 0;
  const WriteResult after = write_until_done_by(std::ref(refused), sent.data(), sent.size(),
                                                RoomCheck::after_interruption, [&] {
                                                  ++waits;
                                                  return true;
                                                });
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(after.written, sent.size());
  EXPECT_EQ(refused.took, sent);
}

void on_signal(int) {}

// A signal that interrupts a blocking write before it took a byte (EINTR) is
// no end: the loop writes again, and every byte arrives in order.
TEST(WriteUntilDone, ASignalDuringABlockedWriteIsNoEnd) {
  Pipe pipe;
  const std::string filler(70000, 'f');
  while (::write(pipe.ends[1], filler.data(), filler.size()) > 0) {
  }
  while (::write(pipe.ends[1], "f", 1) > 0) {
  }
  ::fcntl(pipe.ends[1], F_SETFL, ::fcntl(pipe.ends[1], F_GETFL) & ~O_NONBLOCK);
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the write comes back with EINTR
  ::sigaction(SIGUSR1, &action, &before);

  const std::string text = bytes(3000);
  const pthread_t writer = ::pthread_self();
  std::string got;
  std::thread reader([&] {
    // The writer is blocked on the full pipe by now: the signal interrupts
    // it before a byte went in; then room comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::pthread_kill(writer, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (got.size() < 3000) {
      const std::string part = pipe.drain();
      if (got.empty() && !part.empty()) {
        got = part.substr(part.find_first_not_of('f') == std::string::npos
                              ? part.size()
                              : part.find_first_not_of('f'));
      } else {
        got += part;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const WriteResult result = write_until_done(pipe.ends[1], text.data(), text.size());
  reader.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(result.written, text.size());
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(got, text);
}

void on_stop_signal(int signal) { ask_stop(signal); }

// Once a stop has been asked for, a write that a signal interrupts is not
// made again: the loop ends with EINTR and what went in, so that an output
// nobody takes cannot hold up the end. (Room comes only after a long time,
// so that a loop that wrote again would end with every byte written.)
TEST(WriteUntilDone, AWriteInterruptedAfterAStopIsNotMadeAgain) {
  const testing::StopForgottenAtEnd forget;
  Pipe pipe;
  const std::string filler(70000, 'f');
  while (::write(pipe.ends[1], filler.data(), filler.size()) > 0) {
  }
  while (::write(pipe.ends[1], "f", 1) > 0) {
  }
  ::fcntl(pipe.ends[1], F_SETFL, ::fcntl(pipe.ends[1], F_GETFL) & ~O_NONBLOCK);
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the write comes back with EINTR
  ::sigaction(SIGUSR1, &action, &before);

  const std::string text = bytes(3000);
  const pthread_t writer = ::pthread_self();
  std::atomic<bool> returned{false};
  std::thread signaller([&] {
    // The signal is sent until the write has come back: one of them finds
    // it blocked on the full pipe. Only after five seconds does room come.
    const auto room_at = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned.load()) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (std::chrono::steady_clock::now() > room_at) pipe.drain();
    }
  });
  const WriteResult result = write_until_done(pipe.ends[1], text.data(), text.size());
  returned = true;
  signaller.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(stop_asked(), SIGUSR1);
  EXPECT_EQ(result.error, EINTR);
  EXPECT_EQ(result.written, 0u);
}

}  // namespace
}  // namespace nublo
