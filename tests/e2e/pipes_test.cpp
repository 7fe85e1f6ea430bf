// Named pipes and devices as the input or the output: every wait on them (for
// a pipe's partner, for bytes, for room) is made with the screen drawn and
// the keyboard and the signals watched, and no run whose output went nowhere
// ends with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view abort_text = "*** Aborted by Operator";

// The screen of a run that waits with both names shown: what it draws
// before the wait is there.
bool names_shown(const PtySession& s, std::string_view input, std::string_view output) {
  return s.row_text(10) == std::string(26, ' ') + "Input File: " + std::string(input) &&
         s.row_text(12) == std::string(26, ' ') + "Output File: " + std::string(output);
}

class Pipes : public E2eTest {
 protected:
  void make_pipe(std::string_view name) { ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0); }

  // A named pipe with a reader, the test, that is full before the run opens
  // it: the run's first write to it waits for room. Gives the reading end,
  // which the test closes, and `filled` the bytes in it.
  int full_pipe(std::string_view name, std::string& filled) {
    make_pipe(name);
    const int reader = ::open(path(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(path(name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader, 0);
    EXPECT_GE(writer, 0);
    const std::string block(4096, 'F');
    for (ssize_t n; (n = ::write(writer, block.data(), block.size())) > 0;)
      filled.append(block, 0, static_cast<std::size_t>(n));
    for (; ::write(writer, "F", 1) == 1;) filled += 'F';
    ::close(writer);
    return reader;
  }

  // Reads the pipe until its writer has closed it, waiting for it at most
  // the default timeout.
  static std::string read_to_end(int reader) {
    std::string taken;
    const auto give_up = std::chrono::steady_clock::now() + default_timeout;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < give_up) {
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n == 0) break;
      if (n > 0) {
        taken.append(buffer, static_cast<std::size_t>(n));
      } else {
        pollfd ready{reader, POLLIN, 0};
        ::poll(&ready, 1, 10);
      }
    }
    return taken;
  }
};

// How a run that waits for its output pipe's reader is ended.
enum class Ending { key, sigterm, terminal_closed };

struct NoReaderCase {
  const char* name;
  Ending ending;
};

void PrintTo(const NoReaderCase& c, std::ostream* out) { *out << c.name; }

class PipeOutputWithNoReader : public Pipes, public ::testing::WithParamInterface<NoReaderCase> {};

// The output is a named pipe that nobody reads: the run waits for a reader
// with its screen drawn, the input open and its counters not yet shown, and
// whatever ends the wait, the run ends, and never as a copy that reached
// its end.
TEST_P(PipeOutputWithNoReader, EndsTheWait) {
  write_file("in.txt", text_input(100000));
  make_pipe("out.pipe");
  PtySession s = start_nublo({"in.txt", "out.pipe"});
  ASSERT_TRUE(s.wait_for([](const PtySession& p) { return names_shown(p, "IN.TXT", "OUT.PIPE"); }))
      << s.dump();
  EXPECT_EQ(s.text_at(2, 27, 22), "NUBLO - The Quenthorax");
  EXPECT_EQ(s.row_text(15), "");
  EXPECT_FALSE(s.wait_for([](const PtySession& p) { return p.exit_status().has_value(); }, 200ms))
      << "the run ended without a reader: " << s.dump();
  switch (GetParam().ending) {
    case Ending::key: {
      s.send("x");
      const auto status = s.wait_exit();
      ASSERT_TRUE(status) << s.dump();
      EXPECT_EQ(*status, ExitStatus::exit_code(2));
      EXPECT_EQ(s.text_at(20, 19, 23), abort_text);
      EXPECT_EQ(s.cursor(), (ScreenPos{20, 1}));
      break;
    }
    case Ending::sigterm: {
      s.signal(SIGTERM);
      const auto status = s.wait_exit(1s);
      ASSERT_TRUE(status) << "not ended within a second: " << s.dump();
      EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
      break;
    }
    case Ending::terminal_closed: {
      // A hung-up terminal's settings can no longer be read: that the run
      // ends, and leaves no process behind, is what can be seen.
      s.close_master();
      const auto status = s.wait_exit(5s);
      ASSERT_TRUE(status) << "the run stays behind its closed terminal";
      EXPECT_EQ(*status, ExitStatus::killed_by(SIGHUP));
      EXPECT_TRUE(::kill(s.pid(), 0) != 0 && errno == ESRCH);
      return;
    }
  }
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()))
      << describe(s.slave_termios()) << " vs " << describe(s.initial_termios());
  EXPECT_EQ(read_file("in.txt"), text_input(100000));
}

INSTANTIATE_TEST_SUITE_P(
    , PipeOutputWithNoReader,
    ::testing::Values(NoReaderCase{"key", Ending::key}, NoReaderCase{"sigterm", Ending::sigterm},
                      NoReaderCase{"terminal_closed", Ending::terminal_closed}),
    [](const auto& info) { return std::string(info.param.name); });

// A key typed ahead, in the same burst as the Enter that names an output
// pipe nobody reads: the wait for its reader that follows ends by it, as by
// a key typed during that wait.
TEST_F(Pipes, AKeyTypedAheadEndsTheWaitForAReader) {
  write_file("in.txt", "abc");
  make_pipe("out.pipe");
  PtySession s = start_nublo({"in.txt"});
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  s.send("out.pipe\rx");
  const auto status = s.wait_exit(3s);
  ASSERT_TRUE(status) << "the key typed ahead did not end the wait: " << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_EQ(s.text_at(20, 19, 23), abort_text);
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

// A small input into a pipe that nobody reads is never a copy that reached
// its end: the run waits for a reader until a key ends it.
TEST_F(Pipes, SmallInputIntoAPipeWithNoReaderIsNeverCompleted) {
  write_file("in.txt", "abc\x0c\x1a");
  make_pipe("out.pipe");
  PtySession s = start_nublo({"in.txt", "out.pipe"});
  ASSERT_TRUE(s.wait_for([](const PtySession& p) { return names_shown(p, "IN.TXT", "OUT.PIPE"); }))
      << s.dump();
  EXPECT_FALSE(s.wait_for([](const PtySession& p) { return p.exit_status().has_value(); }, 300ms))
      << "the run ended without a reader: " << s.dump();
  s.send("x");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_EQ(s.text_at(20, 19, 23), abort_text);
}

// A reader that comes late gets every byte, and the run has reached its end.
TEST_F(Pipes, AReaderThatComesLateGetsEveryByte) {
  write_file("in.txt", "abc\x0c\x1a");
  make_pipe("out.pipe");
  PtySession s = start_nublo({"in.txt", "out.pipe"});
  ASSERT_TRUE(s.wait_for([](const PtySession& p) { return names_shown(p, "IN.TXT", "OUT.PIPE"); }))
      << s.dump();
  EXPECT_FALSE(s.wait_for([](const PtySession& p) { return p.exit_status().has_value(); }, 100ms));
  PipeReader reader(path("out.pipe"), 1 << 20);
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0));
  EXPECT_EQ(reader.join(), filtered("abc\x0c\x1a"));
}

// A reader that takes part of the output and leaves: a device error on the
// output, reported, and status 1; what the reader took is exactly the start
// of the result.
TEST_F(Pipes, AReaderThatLeavesIsADeviceError) {
  const std::string input = text_input(2u << 20);
  write_file("in.txt", input);
  make_pipe("out.pipe");
  PtySession s = start_nublo({"in.txt", "out.pipe"});
  PipeReader reader(path("out.pipe"), 300000);
  const std::string& taken = reader.join();
  ASSERT_EQ(taken.size(), 300000u);
  EXPECT_EQ(taken, filtered(input).substr(0, taken.size()));
  ASSERT_TRUE(s.wait_for([](const PtySession& p) {
    return row_starting(p, "Hit any key to return to system") != 0;
  })) << s.dump();
  const int report =
      row_starting(s, "Device I/O error in line 0 of module NUBLO    at address 1F3A:01A2");
  EXPECT_NE(report, 0) << s.dump();
  s.send("x");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(1));
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

// A reader that keeps the pipe open and takes nothing more: the copy waits
// for room, and a key ends it as the operator's key does. What the output
// still has to take is given up soon after, and the reader has a prefix.
TEST_F(Pipes, AKeyEndsTheWaitForRoom) {
  const std::string input = text_input(2u << 20);
  write_file("in.txt", input);
  make_pipe("out.pipe");
  PtySession s = start_nublo({"in.txt", "out.pipe"});
  const int reader = ::open(path("out.pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:")) << s.dump();
  EXPECT_FALSE(s.wait_for([](const PtySession& p) { return p.exit_status().has_value(); }, 200ms));
  s.send("x");
  const auto status = s.wait_exit();
  std::string taken;
  char buffer[65536];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) taken.append(buffer, size_t(n));
  ::close(reader);
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_EQ(s.text_at(20, 19, 23), abort_text);
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
  const std::string expected = filtered(input);
  ASSERT_LT(taken.size(), expected.size());
  EXPECT_EQ(taken, expected.substr(0, taken.size()));
}

// A stop that comes during the last second the output pipe gets after a key
// stopped the copy no longer ends that wait, but the run still ends by its
// signal once it is over, not with the key's status.
TEST_F(Pipes, ASignalDuringTheDrainAfterAKeyEndsTheRunByIt) {
  write_file("in.txt", text_input(2u << 20));
  make_pipe("out.pipe");
  PtySession s = start_nublo({"in.txt", "out.pipe"});
  const int reader = ::open(path("out.pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:")) << s.dump();
  // The key comes once the pipe is full and the run waits for room with the
  // keyboard watched, so that it starts the drain.
  if (waits_can_be_seen()) {
    const pid_t run = s.pid();
    ASSERT_TRUE(s.wait_for([run](const PtySession&) { return descriptors_waited_on(run) == 2; }))
        << "the run never waited for room with the keyboard watched: " << s.dump();
  }
  s.send("x");
  // The key is taken at once and the drain lasts a second: the signal comes
  // well inside it. (Were it to come before the key is taken, the run would
  // end by it too.)
  ::usleep(200000);
  s.signal(SIGTERM);
  const auto status = s.wait_exit();
  ::close(reader);
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

// A key at the wait for room for the final line end, after the input's last
// byte: the run ends as after the operator's key, and the line end, which
// that wait did not put, still reaches the pipe in the last second the
// output gets. Standard output is a file, so that the copy goes a byte at a
// time and its texts go there; the input's 512 bytes then wait as one piece
// in the output's buffer until the line end comes, and the pipe is full
// before the run opens it, so that the piece and the line end wait together,
// in the run's first wait.
TEST_F(Pipes, AKeyAtTheWaitForTheFinalLineEndStillWritesIt) {
  if (!waits_can_be_seen()) GTEST_SKIP() << "/proc/PID/syscall cannot be read: no wait can be seen";
  std::string input;
  for (int line = 0; line < 8; ++line) input += std::string(62, 'a') + "\r\n";
  ASSERT_EQ(input.size(), 512u);
  write_file("in.txt", input);
  std::string filled;
  const int reader = full_pipe("out.pipe", filled);
  const int log = ::open(path("log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(log, 0);
  PtyOptions options = nublo_options({"in.txt", "out.pipe"});
  options.stdout_fd = log;
  PtySession s(options);
  ::close(log);
  const pid_t run = s.pid();
  ASSERT_TRUE(s.wait_for([run](const PtySession&) { return descriptors_waited_on(run) == 2; }))
      << "the run never waited for room with the keyboard watched: " << s.dump();
  s.send("x");
  ASSERT_TRUE(s.wait_for([run](const PtySession&) { return descriptors_waited_on(run) == 1; }))
      << "the key did not begin the drain: " << s.dump();
  const std::string taken = read_to_end(reader);
  ::close(reader);
  EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(2)) << s.dump();
  EXPECT_TRUE(same_bytes(taken, filled + filtered(input)));
  EXPECT_NE(read_file("log.txt").find(abort_text), std::string::npos) << read_file("log.txt");
}

// The operator's key stops the copy (a key typed ahead: the copy stops after
// the first byte, at the key poll) while the output pipe is full: what is
// still to be written gets the last second, and no more. A reader that
// reads within it gets every byte handled and the final line end; when
// nobody reads, the run ends all the same once the second is over, with
// the key's status.
TEST_F(Pipes, TheOperatorsKeyGivesTheOutputPipeItsLastSecond) {
  write_file("in.txt", "Ab\r\n");
  for (const bool read_in_time : {true, false}) {
    SCOPED_TRACE(read_in_time ? "read in time" : "never read");
    std::filesystem::remove(path("out.pipe"));
    std::string filled;
    const int reader = full_pipe("out.pipe", filled);
    PtySession s = start_nublo({"in.txt"});
    ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
    s.send("out.pipe\rx");
    ASSERT_TRUE(s.wait_for_text(20, 19, abort_text)) << s.dump();
    if (read_in_time) {
      const std::string taken = read_to_end(reader);
      EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(2)) << s.dump();
      EXPECT_TRUE(same_bytes(taken, filled + "A\r\n"));
    } else {
      EXPECT_FALSE(s.wait_exit(500ms)) << "the output was not given its second";
      EXPECT_EQ(s.wait_exit(2s), ExitStatus::exit_code(2))
          << "not ended soon after its second: " << s.dump();
    }
    ::close(reader);
    EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
  }
}

// An input pipe whose writer sends some bytes and then nothing: a key stops
// the copy at once, and the output holds exactly what came, then CR LF.
TEST_F(Pipes, AKeyStopsTheWaitForASilentInput) {
  const std::string sent = text_input(50000);
  FeedPipe feed(path("in.pipe"));
  PtySession s = start_nublo({"in.pipe", "out.txt"});
  feed.open_writer();
  feed.send(sent);
  ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:  " + lines_copied_text(sent))) << s.dump();
  EXPECT_FALSE(s.wait_for([](const PtySession& p) { return p.exit_status().has_value(); }, 100ms));
  s.send("q");
  const auto status = s.wait_exit(200ms);
  ASSERT_TRUE(status) << "the key was not acted on within 0.2 s: " << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_EQ(s.text_at(20, 19, 23), abort_text);
  EXPECT_EQ(s.cursor(), (ScreenPos{20, 1}));
  EXPECT_EQ(read_file("out.txt"), filtered(sent));
}

// An input pipe that no writer has opened yet: the screen is drawn, the
// counters shown, and a key stops the copy before it has a byte.
TEST_F(Pipes, AKeyStopsTheWaitForAWriter) {
  make_pipe("in.pipe");
  PtySession s = start_nublo({"in.pipe", "out.txt"});
  ASSERT_TRUE(s.wait_for_text(17, 27, "Form Feeds removed:  0")) << s.dump();
  EXPECT_TRUE(names_shown(s, "IN.PIPE", "OUT.TXT")) << s.dump();
  s.send("\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_EQ(s.text_at(20, 19, 23), abort_text);
  EXPECT_EQ(read_file("out.txt"), "\r\n");
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

// A writer that comes, sends and leaves is the end of the input, also when
// it has left before the run reads what it sent.
TEST_F(Pipes, AWriterThatLeavesEndsTheInput) {
  FeedPipe feed(path("in.pipe"));
  PtySession s = start_nublo({"in.pipe", "out.txt"});
  feed.open_writer();
  feed.send("one\x0ctwo\x1a");
  feed.close_writer();
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0));
  EXPECT_EQ(read_file("out.txt"), filtered("one\x0ctwo\x1a"));
}

// Devices that have bytes without end, and no terminal settings (their
// settings call fails with EINVAL, or with ENOTTY): each copies until a key.
class EndlessDevice : public Pipes, public ::testing::WithParamInterface<const char*> {};

TEST_P(EndlessDevice, CopiesUntilAKey) {
  PtySession s = start_nublo({GetParam(), "out.txt"});
  ASSERT_TRUE(s.wait_for_text(17, 27, "Form Feeds removed:")) << s.dump();
  // The copy is under way once the output grows.
  ASSERT_TRUE(s.wait_for([&](const PtySession&) {
    std::error_code ignored;
    return std::filesystem::file_size(path("out.txt"), ignored) > 4096 && !ignored;
  })) << s.dump();
  s.send(" ");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_EQ(s.text_at(20, 19, 23), abort_text);
  const std::string out = read_file("out.txt");
  ASSERT_GT(out.size(), 2u);
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(, EndlessDevice,
                         ::testing::Values("/dev/urandom", "/dev/random", "/dev/zero"),
                         [](const auto& info) { return std::string(info.param).substr(5); });

}  // namespace
}  // namespace nublo::e2e
