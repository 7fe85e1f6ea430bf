// What the caller set and what the run cannot control: signals ignored at
// start (nohup, a script's background job), standard output and standard
// error that nobody reads, and a terminal that goes away while SIGHUP is
// blocked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;

class CallerSignals : public BatchTest {};

// A pipe whose reading end is held and never read, filled to the brim: the
// next write to it waits. The writing end blocks again, as a stream passed
// on by a shell does.
struct FullPipe {
  int read_end = -1;
  int write_end = -1;
  FullPipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    read_end = ends[0];
    write_end = ends[1];
    const std::string block(4096, 'x');
    while (::write(write_end, block.data(), block.size()) > 0) {
    }
    while (::write(write_end, "x", 1) > 0) {
    }
    ::fcntl(write_end, F_SETFL, ::fcntl(write_end, F_GETFL) & ~O_NONBLOCK);
  }
  ~FullPipe() {
    ::close(read_end);
    ::close(write_end);
  }
};

// A batch run started with signals ignored lives through them, as `nohup`
// and a script's `&` ask: it copies its piped input to the end, status 0.
TEST_F(CallerSignals, SignalsIgnoredAtStartStayIgnored) {
  const std::string first = text_input(100000, 1);
  const std::string rest = text_input(100000, 2);
  const std::vector<std::vector<int>> ignored = {{SIGHUP}, {SIGINT, SIGQUIT}};
  for (const std::vector<int>& signals : ignored) {
    SCOPED_TRACE(strsignal(signals[0]));
    std::filesystem::remove(path("in.txt"));
    std::filesystem::remove(path("out.txt"));
    FeedPipe feed(path("in.txt"));
    DetachedOptions options = batch({"in.txt", "out.txt"});
    options.ignored_signals = signals;
    DetachedRun run(options);
    feed.open_writer();
    ASSERT_EQ(feed.send(first), first.size());
    ASSERT_TRUE(wait_for_size("out.txt", filtered_without_end(first).size()));
    for (const int sig : signals) run.signal(sig);
    EXPECT_FALSE(run.wait_exit(300ms)) << "a signal ignored at start ended the run";
    ASSERT_EQ(feed.send(rest), rest.size());
    feed.close_writer();
    const auto status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
    EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(first + rest)));
  }
}

// Standard error a full pipe that nobody reads: the run's line waits for
// room, and SIGTERM still ends the run within 2 s; the line is dropped.
TEST_F(CallerSignals, AFullStandardErrorDoesNotHoldUpASignal) {
  FullPipe err;
  DetachedOptions options = batch({"typo.txt", "out.txt"});
  options.stderr_fd = err.write_end;
  DetachedRun run(options);
  EXPECT_FALSE(run.wait_exit(300ms)) << "the line did not wait for room";
  run.signal(SIGTERM);
  const auto status = run.wait_exit(2s);
  ASSERT_TRUE(status) << "still running 2 s after SIGTERM";
  EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
}

// On the terminal, standard output a pipe that nobody reads: the screen is
// drawn all the same, and a key ends the run as the operator's key ends the
// copy (status 2).
TEST_F(CallerSignals, AFullStandardOutputLeavesTheScreenAndTheKeys) {
  write_file("in.txt", text_input(2u << 20));
  FullPipe out;
  PtyOptions options = nublo_options({"in.txt", "out.txt"});
  options.stdout_fd = out.write_end;
  PtySession s(options);
  ASSERT_TRUE(s.wait_for([](const PtySession& p) { return !p.raw_output().empty(); }, 1s))
      << "nothing drawn within a second";
  EXPECT_FALSE(s.wait_exit(200ms));
  s.send("x");
  const auto status = s.wait_exit(2s);
  ASSERT_TRUE(status) << "a key did not end the run within 2 s";
  EXPECT_EQ(*status, ExitStatus::exit_code(2)) << s.dump();
}

// Standard output a full pipe that nobody reads, and a copy that reaches its
// end: the screen's texts wait in the run's buffer until the end hands them
// over, and that wait for room watches the keys. A key there only gives the
// texts their last second: the run ends as the copy did, status 0, its
// output whole.
TEST_F(CallerSignals, AKeyWhileTheEndWaitsForStandardOutputGivesItsLastSecond) {
  if (!waits_can_be_seen()) GTEST_SKIP() << "/proc/PID/syscall cannot be read: no wait can be seen";
  const std::string input = "one\r\ntwo\x0c";
  write_file("in.txt", input);
  FullPipe out;
  PtyOptions options = nublo_options({"in.txt", "out.txt"});
  options.stdout_fd = out.write_end;
  PtySession s(options);
  const pid_t run = s.pid();
  ASSERT_TRUE(s.wait_for([run](const PtySession&) { return descriptors_waited_on(run) == 2; }))
      << "the end never waited for room with the keys watched: " << s.dump();
  EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(input)));
  s.send("x");
  const auto status = s.wait_exit(3s);
  ASSERT_TRUE(status) << "a key did not end the wait within 3 s";
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

// Whether the run ended as a hang-up ends it.
::testing::AssertionResult ended_by_hangup(const std::optional<ExitStatus>& status) {
  if (!status) return ::testing::AssertionFailure() << "still running";
  if (*status == ExitStatus::killed_by(SIGHUP)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe(*status);
}

// With SIGHUP blocked, as a supervisor or nohup on a terminal leaves it, the
// terminal's going away still ends the run within 3 s: at a prompt, during
// an endless copy, in a wait on an input pipe and at the wait after a
// failure.
TEST_F(CallerSignals, ATerminalThatGoesAwayEndsTheRunWithoutSighup) {
  write_file("in.txt", text_input(20000));
  const auto started = [&](std::vector<std::string> args) {
    PtyOptions options = nublo_options(args);
    options.blocked_signals = {SIGHUP};
    return options;
  };
  {
    SCOPED_TRACE("at a prompt");
    PtySession s(started({}));
    ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
    s.close_master();
    EXPECT_TRUE(ended_by_hangup(s.wait_exit(3s)));
  }
  {
    SCOPED_TRACE("during an endless copy");
    PtySession s(started({"/dev/zero", "NUL"}));
    ASSERT_TRUE(s.wait_for([](const PtySession& p) {
      return p.row_text(15).find("Lines Copied:") != std::string::npos;
    })) << s.dump();
    std::this_thread::sleep_for(100ms);
    s.close_master();
    EXPECT_TRUE(ended_by_hangup(s.wait_exit(3s)));
  }
  {
    SCOPED_TRACE("in a wait on an input pipe");
    FeedPipe feed(path("in.pipe"));
    PtySession s(started({"in.pipe", "out.txt"}));
    feed.open_writer();
    ASSERT_TRUE(s.wait_for([](const PtySession& p) {
      return p.row_text(15).find("Lines Copied:") != std::string::npos;
    })) << s.dump();
    s.close_master();
    EXPECT_TRUE(ended_by_hangup(s.wait_exit(3s)));
  }
  {
    SCOPED_TRACE("at the wait after a failure");
    PtyOptions options = started({"in.txt", "full.txt"});
    options.file_size_limit = 4096;
    PtySession s(options);
    ASSERT_TRUE(s.wait_for([](const PtySession& p) {
      return row_starting(p, "Hit any key to return to system") != 0;
    })) << s.dump();
    s.close_master();
    EXPECT_TRUE(ended_by_hangup(s.wait_exit(3s)));
  }
}

// A terminal the run only draws on: started as setsid starts it, so that no
// hang-up reaches it as a signal, with its keys from a pipe that stays
// silent. When the terminal goes away, nothing the run reads or waits on
// tells it; its next drawing fails (the terminal's size, which it asks at
// each frame, is then gone too), and ends the run as the hang-up does.
TEST_F(CallerSignals, ATerminalThatOnlyDrawsEndsTheRunAtItsFirstFailedWrite) {
  int keys[2];
  ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
  PtyOptions options = nublo_options({});
  options.no_controlling_terminal = true;
  options.stdin_fd = keys[0];
  PtySession s(options);
  ::close(keys[0]);
  ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
  EXPECT_FALSE(s.wait_exit(100ms)) << "the run ended with its terminal there";
  s.close_master();
  EXPECT_TRUE(ended_by_hangup(s.wait_exit(3s)));
  ::close(keys[1]);
}

// In the C locale, names on standard error have their C1 bytes and the
// backslash escaped, so that a name cannot send a terminal a command and no
// two names print alike.
TEST_F(CallerSignals, NamesOnStandardErrorAreEscapedInTheCLocale) {
  DetachedOptions options =
      batch({"nodir/a\x9b"
             "2Jb\\x0A\x90.txt",
             "out.txt"});
  options.env = {{"LC_ALL", "C"}};
  DetachedRun run(options);
  EXPECT_EQ(run.wait_exit(), ExitStatus::exit_code(1));
  EXPECT_EQ(run.err(), "nublo: nodir/a\\x9b2Jb\\\\x0A\\x90.txt: No such file or directory\n");
}

}  // namespace
}  // namespace nublo::e2e
