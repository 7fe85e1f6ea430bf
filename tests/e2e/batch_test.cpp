// nublo --batch as scripts, cron and xargs run it: the copy without a
// terminal and beside one, a full disk, signals, pipes, and many runs at
// once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Batch : public BatchTest {};

// With no controlling terminal at all, standard input /dev/null or a pipe
// that is held open and never written to end, a 64 MiB copy completes:
// status 0, the exact bytes, nothing on standard output or error, and not a
// byte taken from standard input.
TEST_F(Batch, WithoutATerminalTheCopyCompletes) {
  const std::string input = text_input(64u << 20);
  write_file("in.txt", input);
  const std::string expected = filtered(input);
  for (const bool pipe_in : {false, true}) {
    SCOPED_TRACE(pipe_in ? "standard input a pipe held open" : "standard input /dev/null");
    fs::remove(path("out.txt"));
    int keys[2] = {-1, -1};
    DetachedOptions options = batch({"in.txt", "out.txt"});
    if (pipe_in) {
      ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
      ASSERT_EQ(::write(keys[1], "x\r", 2), 2);
      options.stdin_fd = keys[0];
    }
    DetachedRun run(options);
    const auto status = run.wait_exit(120s);
    ASSERT_TRUE(status) << "no end: the run waits for something";
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(same_bytes(read_file("out.txt"), expected));
    if (pipe_in) {
      ::fcntl(keys[0], F_SETFL, O_NONBLOCK);
      char left[4] = {};
      EXPECT_EQ(::read(keys[0], left, sizeof left), 2) << "the run read standard input";
      ::close(keys[0]);
      ::close(keys[1]);
    }
  }
}

// Started from a terminal, a batch run leaves it alone: nothing is written
// to it (it is standard output and error here), its settings stay, and the
// keys typed ahead on standard input, a file here, are not read.
TEST_F(Batch, InATerminalTheTerminalIsNotTouched) {
  const std::string input = text_input(1u << 20);
  write_file("in.txt", input);
  write_file("keys.txt", "x\r\n");
  const int keys = ::open(path("keys.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(keys, 0);
  PtyOptions options = nublo_options({"--batch", "in.txt", "out.txt"});
  options.stdin_fd = keys;
  PtySession s(options);
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
  EXPECT_EQ(s.raw_output(), "");
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()))
      << describe(s.slave_termios()) << " after " << describe(s.initial_termios());
  EXPECT_EQ(::lseek(keys, 0, SEEK_CUR), 0) << "the run read standard input";
  ::close(keys);
  EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(input)));
}

// A full disk (a file-size limit): status 1, the output holds exactly the
// bytes that fitted, the same that a run on a terminal leaves, and standard
// error says why and how many bytes the output took.
TEST_F(Batch, FullDiskIsOneLineOnStandardErrorAndKeepsWhatFitted) {
  constexpr std::size_t limit = 100000;
  const std::string input = text_input(1u << 20);
  write_file("in.txt", input);

  DetachedOptions options = batch({"in.txt", "out.txt"});
  options.file_size_limit = limit;
  DetachedRun run(options);
  const auto status = run.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exit_code(1));
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(run.err(), "nublo: out.txt: File too large (the output took 100000 bytes)\n");
  EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(input).substr(0, limit)));

  PtyOptions on_terminal = nublo_options({"in.txt", "shown.txt"});
  on_terminal.file_size_limit = limit;
  PtySession s(on_terminal);
  ASSERT_TRUE(s.wait_for([](const PtySession& p) {
    for (int row = 1; row <= p.rows(); ++row)
      if (p.row_text(row) == "Hit any key to return to system") return true;
    return false;
  })) << s.dump();
  s.send("x");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1));
  EXPECT_EQ(read_file("shown.txt"), read_file("out.txt"));
}

// SIGTERM, SIGINT or SIGHUP while the copy waits for more of a piped input:
// every byte handled is in the output (without the final line end), and the
// process dies by the signal.
TEST_F(Batch, ASignalEndsItKeepingEveryHandledByte) {
  const std::string sent = text_input(1u << 20);
  const std::string handled = filtered_without_end(sent);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove(path("out.txt"));
    fs::remove(path("in.txt"));
    FeedPipe feed(path("in.txt"));
    DetachedRun run(batch({"in.txt", "out.txt"}));
    feed.open_writer();
    ASSERT_EQ(feed.send(sent), sent.size());
    ASSERT_TRUE(wait_for_size("out.txt", handled.size())) << "the handled bytes never came";
    run.signal(sig);
    const auto status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::killed_by(sig));
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(same_bytes(read_file("out.txt"), handled));
  }
}

// A named pipe as the output, with no keys to end a wait: the run waits for
// a reader and only a signal ends it, never as a completed copy; a reader
// that comes gets every byte; one that leaves early is a device error, one
// line on standard error.
TEST_F(Batch, AnOutputPipeWaitsForItsReaderUntilASignal) {
  const std::string input = text_input(1u << 20);
  write_file("in.txt", input);
  ASSERT_EQ(::mkfifo(path("out.pipe").c_str(), 0600), 0);
  {
    DetachedRun run(batch({"in.txt", "out.pipe"}));
    EXPECT_FALSE(run.wait_exit(300ms)) << "the run ended without a reader";
    run.signal(SIGTERM);
    const auto status = run.wait_exit(1s);
    ASSERT_TRUE(status) << "not ended within a second of the signal";
    EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
  }
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "a reader that leaves" : "a reader that reads to the end");
    DetachedRun run(batch({"in.txt", "out.pipe"}));
    PipeReader reader(path("out.pipe"), leaves ? 300000 : 64u << 20);
    const std::string& taken = reader.join();
    const auto status = run.wait_exit();
    ASSERT_TRUE(status);
    const std::string expected = filtered(input);
    if (leaves) {
      EXPECT_EQ(*status, ExitStatus::exit_code(1));
      // The pipe took what its reader read, and what it held unread.
      const std::string said = "nublo: out.pipe: Broken pipe (the output took ";
      ASSERT_EQ(run.err().rfind(said, 0), 0u) << run.err();
      EXPECT_GE(std::stoull(run.err().substr(said.size())), taken.size()) << run.err();
      EXPECT_TRUE(same_bytes(taken, expected.substr(0, taken.size())));
    } else {
      EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
      EXPECT_TRUE(same_bytes(taken, expected));
    }
  }
}

// Output - into a pipe that nobody reads: the run waits for room, and a
// signal ends that wait within the run's bound of a second; what the pipe
// took is the start of the text; the flags of the caller's descriptor (a
// caller that made it non-blocking among them) are as they were.
TEST_F(Batch, ASignalEndsAWriteThatWaitsForAFullPipe) {
  const std::string input = text_input(4u << 20);
  write_file("in.txt", input);
  for (const bool caller_non_blocking : {false, true}) {
    SCOPED_TRACE(caller_non_blocking ? "the caller's pipe non-blocking" : "a blocking pipe");
    int full[2];
    ASSERT_EQ(::pipe2(full, O_CLOEXEC), 0);
    if (caller_non_blocking) {
      ASSERT_EQ(::fcntl(full[1], F_SETFL, O_NONBLOCK), 0);
    }
    const int flags_before = ::fcntl(full[1], F_GETFL);
    DetachedOptions options = batch({"in.txt", "-"});
    options.stdout_fd = full[1];
    DetachedRun run(options);
    EXPECT_FALSE(run.wait_exit(300ms)) << "the run ended with nobody reading its output";
    EXPECT_EQ(::fcntl(full[1], F_GETFL), flags_before) << "the run changed the caller's flags";
    const auto signalled = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    const auto status = run.wait_exit(3s);
    ASSERT_TRUE(status) << "no end within 3 s of the signal";
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
    EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
    EXPECT_EQ(::fcntl(full[1], F_GETFL), flags_before) << "the run changed the caller's flags";
    ::close(full[1]);
    std::string taken;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(full[0], buffer, sizeof buffer)) > 0)
      taken.append(buffer, static_cast<std::size_t>(n));
    ::close(full[0]);
    EXPECT_GT(taken.size(), 0u);
    EXPECT_TRUE(same_bytes(taken, filtered(input).substr(0, taken.size())));
  }
}

// Sixteen runs at once, as xargs -P 16 spreads a job over the cores, each on
// its own files: all complete with the exact bytes.
TEST_F(Batch, SixteenRunsAtOnceThroughXargs) {
  std::vector<std::string> inputs;
  std::string numbers;
  for (int i = 0; i < 16; ++i) {
    inputs.push_back(text_input((1u << 20) + static_cast<std::size_t>(i) * 4099, i));
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    write_file("in" + n + ".txt", inputs.back());
    numbers += n + " ";
  }
  DetachedOptions options;
  options.argv = {
      "/bin/sh", "-c",
      "printf '%s\\n' " + numbers + "| xargs -P 16 -I N \"$0\" --batch inN.txt outN.txt",
      nublo_binary().string()};
  options.working_directory = dir();
  DetachedRun run(options);
  const auto status = run.wait_exit(120s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
  EXPECT_EQ(run.err(), "");
  for (int i = 0; i < 16; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    EXPECT_TRUE(
        same_bytes(read_file("out" + n + ".txt"), filtered(inputs[static_cast<std::size_t>(i)])))
        << "run " << n;
  }
}

}  // namespace
}  // namespace nublo::e2e
