// A batch run's standard streams as a caller hands them over: either side of
// a pseudo-terminal, a socket, and pipes where /proc is not mounted. Each is
// read and written where it is, never opened anew, and its flags, which the
// caller shares, stay as they were; a stop ends a write that waits on one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Text that a terminal in canonical mode passes unchanged: short lines of
// printable bytes with CR LF ends, form feeds and end-of-file marks among
// them, and none of the bytes that such a terminal edits with.
std::string plain_lines(std::size_t bytes) {
  std::string text;
  for (std::size_t line = 0; text.size() < bytes; ++line) {
    for (std::size_t i = 0; i < 20 + line % 50; ++i)
      text += static_cast<char>('!' + (i + line) % 94);
    if (line % 40 == 7) text += '\x0c';
    if (line % 90 == 3) text += '\x1a';
    text += "\r\n";
  }
  text.resize(bytes);
  return text;
}

// A pseudo-terminal: its master side and its slave side, the slave in raw
// mode (every byte passes as it is, both ways), or canonical with nothing
// else done to the bytes (a read takes a line, ^D at a line's start is the
// end).
struct PseudoTerminal {
  explicit PseudoTerminal(bool canonical = false) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (slave < 0 || ::tcgetattr(slave, &settings) != 0) return;
    ::cfmakeraw(&settings);
    if (canonical) settings.c_lflag |= ICANON;
    ::tcsetattr(slave, TCSANOW, &settings);
  }
  ~PseudoTerminal() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int master = -1;
  int slave = -1;
};

// Whether process `pid` sleeps (waits for something) with nothing left to
// read on `fd`, its standard input.
bool waits_for_input(pid_t pid, int fd) {
  int queued = -1;
  if (::ioctl(fd, FIONREAD, &queued) != 0 || queued != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && line.compare(end_of_name, 3, ") S") == 0;
}

// The test's ends of what a run reads and writes: `to` is fed `input` and
// then closed (unless `keep_open`); `from` is read until `expect` bytes
// came, its end, or the tests' time is over. Both in one loop, both the
// test's own (made non-blocking here), either -1 for none. When given,
// feeding pauses halfway until `go_on()` holds (`from` still read). What
// came.
std::string exchange(int& to, std::string_view input, int from, std::size_t expect,
                     bool keep_open = false, const std::function<bool()>& go_on = {}) {
  for (const int fd : {to, from})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string got;
  std::size_t sent = 0;
  std::size_t limit = go_on ? input.size() / 2 : input.size();
  const auto deadline = Clock::now() + default_timeout;
  char buffer[65536];
  while (Clock::now() < deadline) {
    const bool paused = sent == limit && limit < input.size();
    if (paused && go_on()) limit = input.size();
    if (to >= 0 && sent == input.size() && !keep_open) {
      ::close(to);
      to = -1;
    }
    const bool feeding = to >= 0 && sent < limit;
    const bool reading = from >= 0 && got.size() < expect;
    if (!feeding && !reading && !paused) break;
    pollfd fds[2] = {{feeding ? to : -1, POLLOUT, 0}, {reading ? from : -1, POLLIN, 0}};
    if (::poll(fds, 2, paused ? 5 : 100) < 0) break;
    if (fds[0].revents != 0) {
      const ssize_t n = ::write(to, input.data() + sent, limit - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) break;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      // Its end: nothing more, or a terminal's master side whose slave closed.
      if (n == 0 || (n < 0 && errno != EAGAIN)) from = -1;
    }
  }
  return got;
}

class BatchStandardStreams : public BatchTest {};

// Standard output either side of a pseudo-terminal: the other side reads
// the whole text, more than the terminal holds, and the run ends with
// status 0; the descriptor's flags are the caller's throughout.
TEST_F(BatchStandardStreams, ATerminalAsTheOutputGetsTheText) {
  const std::string input = text_input(300000);
  write_file("in.txt", input);
  for (const bool master : {true, false}) {
    SCOPED_TRACE(master ? "the master side" : "the slave side");
    PseudoTerminal terminal;
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal";
    const int out = master ? terminal.master : terminal.slave;
    int reader = master ? terminal.slave : terminal.master;
    const int flags_before = ::fcntl(out, F_GETFL);
    DetachedOptions options = batch({"in.txt", "-"});
    options.stdout_fd = out;
    DetachedRun run(options);
    int none = -1;
    const std::string got = exchange(none, {}, reader, filtered(input).size());
    const auto status = run.wait_exit();
    ASSERT_TRUE(status) << "no end";
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
    EXPECT_TRUE(same_bytes(got, filtered(input)));
    EXPECT_EQ(::fcntl(out, F_GETFL), flags_before) << "the run changed the caller's flags";
  }
}

// Standard input the master side: the slave side's text, then its close,
// which the master reads as an error (EIO), is the end of the input: the
// copy ends as at the end of a file. Standard input the slave side, in
// canonical mode: the master's lines, then ^D.
TEST_F(BatchStandardStreams, ATerminalAsTheInputIsReadToItsEnd) {
  const std::string input = plain_lines(200000);
  for (const bool master : {true, false}) {
    SCOPED_TRACE(master ? "the master side" : "the slave side");
    fs::remove(path("out.txt"));
    PseudoTerminal terminal(!master);
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal";
    const int in = master ? terminal.master : terminal.slave;
    int& writer = master ? terminal.slave : terminal.master;
    const int flags_before = ::fcntl(in, F_GETFL);
    DetachedOptions options = batch({"--report", "-", "out.txt"});
    options.stdin_fd = in;
    DetachedRun run(options);
    // The slave's end is its close; the master's a ^D, the master kept.
    // Halfway the run has read everything and waits for more.
    exchange(writer, master ? input : input + "\n\x04", -1, 0, !master,
             [&] { return waits_for_input(run.pid(), in); });
    const auto status = run.wait_exit();
    ASSERT_TRUE(status) << "no end";
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
    const std::string expected = filtered(master ? input : input + "\n");
    EXPECT_TRUE(same_bytes(read_file("out.txt"), expected));
    const std::vector<ReportLine> report = parse_report(run.out());
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].at("status"), "0");
    EXPECT_EQ(::fcntl(in, F_GETFL), flags_before) << "the run changed the caller's flags";
  }
}

// A socket as standard output and as standard input, blocking or made
// non-blocking by the caller: every byte, in order, and the caller's flags
// as they were.
TEST_F(BatchStandardStreams, ASocketOnEitherSide) {
  const std::string input = text_input(1u << 20);
  write_file("in.txt", input);
  for (const bool output : {true, false}) {
    for (const bool caller_non_blocking : {false, true}) {
      SCOPED_TRACE(std::string(output ? "output" : "input") +
                   (caller_non_blocking ? ", the caller's socket non-blocking" : ""));
      fs::remove(path("out.txt"));
      int ends[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
      if (caller_non_blocking) {
        ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
      }
      const int flags_before = ::fcntl(ends[1], F_GETFL);
      DetachedOptions options = batch(output ? std::vector<std::string>{"in.txt", "-"}
                                             : std::vector<std::string>{"-", "out.txt"});
      (output ? options.stdout_fd : options.stdin_fd) = ends[1];
      DetachedRun run(options);
      std::string got;
      if (output) {
        int none = -1;
        got = exchange(none, {}, ends[0], filtered(input).size());
      } else {
        exchange(ends[0], input, -1, 0, false, [&] { return waits_for_input(run.pid(), ends[1]); });
      }
      const auto status = run.wait_exit();
      ASSERT_TRUE(status) << "no end";
      EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
      EXPECT_TRUE(same_bytes(output ? got : read_file("out.txt"), filtered(input)));
      EXPECT_EQ(::fcntl(ends[1], F_GETFL), flags_before) << "the run changed the caller's flags";
      if (ends[0] >= 0) ::close(ends[0]);
      ::close(ends[1]);
    }
  }
}

// The command that runs the program where /proc is not mounted (an empty
// file system over it, in a mount namespace of its own: as root, or as a
// user in a user namespace of its own), or nothing, with the reason none
// can be had here.
std::vector<std::string> without_proc(std::string& reason) {
  if (NUBLO_SLOW_BUILD) {
    reason = "a sanitized program reads its options and, at its end, its threads from /proc";
    return {};
  }
  const std::string mount_then_run =
      "mount -t tmpfs none /proc && test ! -e /proc/self && exec \"$@\"";
  const std::vector<std::string> ways[] = {
      {"/usr/bin/unshare", "--mount", "--propagation", "private"},
      {"/usr/bin/unshare", "--map-root-user", "--mount", "--propagation", "private"}};
  for (const std::vector<std::string>& unshare : ways) {
    std::string probe;
    for (const std::string& word : unshare) probe += word + " ";
    probe += "/bin/sh -c '" + mount_then_run + "' sh true >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) continue;
    std::vector<std::string> command = unshare;
    command.insert(command.end(), {"/bin/sh", "-c", mount_then_run, "sh"});
    return command;
  }
  reason = "no mount namespace can be made here (unshare --mount needs root or user namespaces)";
  return {};
}

// Where /proc is not mounted, pipes on both sides, blocking or made
// non-blocking by the caller, are read and written through the descriptors
// inherited: the exact text, and the caller's flags as they were. And a
// write to a pipe that nobody reads ends by SIGTERM as it ends where /proc
// is.
TEST_F(BatchStandardStreams, WithoutProcPipesAreUsedAsInherited) {
  std::string reason;
  const std::vector<std::string> wrapper = without_proc(reason);
  if (wrapper.empty()) GTEST_SKIP() << reason;
  const std::string input = text_input(4u << 20);
  for (const bool caller_non_blocking : {false, true}) {
    SCOPED_TRACE(caller_non_blocking ? "the caller's pipes non-blocking" : "blocking pipes");
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    if (caller_non_blocking) {
      ASSERT_EQ(::fcntl(in[0], F_SETFL, O_NONBLOCK), 0);
      ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    }
    const int in_flags = ::fcntl(in[0], F_GETFL);
    const int out_flags = ::fcntl(out[1], F_GETFL);
    DetachedOptions options = batch({"-", "-"});
    options.argv.insert(options.argv.begin(), wrapper.begin(), wrapper.end());
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    DetachedRun run(options);
    const std::string got = exchange(in[1], input, out[0], filtered(input).size(), false,
                                     [&] { return waits_for_input(run.pid(), in[0]); });
    const auto status = run.wait_exit();
    ASSERT_TRUE(status) << "no end";
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
    EXPECT_TRUE(same_bytes(got, filtered(input)));
    EXPECT_EQ(::fcntl(in[0], F_GETFL), in_flags) << "the run changed the caller's flags";
    EXPECT_EQ(::fcntl(out[1], F_GETFL), out_flags) << "the run changed the caller's flags";
    ::close(out[1]);
    char more = 0;
    ::fcntl(out[0], F_SETFL, 0);
    EXPECT_EQ(::read(out[0], &more, 1), 0) << "more than the text";
    ::close(in[0]);
    ::close(out[0]);
  }

  write_file("in.txt", input);
  int full[2];
  ASSERT_EQ(::pipe2(full, O_CLOEXEC), 0);
  DetachedOptions options = batch({"in.txt", "-"});
  options.argv.insert(options.argv.begin(), wrapper.begin(), wrapper.end());
  options.stdout_fd = full[1];
  DetachedRun run(options);
  pollfd first{full[0], POLLIN, 0};
  ASSERT_EQ(::poll(&first, 1, static_cast<int>(default_timeout.count())), 1);
  EXPECT_FALSE(run.wait_exit(300ms)) << "the run ended with nobody reading its output";
  const auto signalled = Clock::now();
  run.signal(SIGTERM);
  const auto status = run.wait_exit(3s);
  ASSERT_TRUE(status) << "no end within 3 s of the signal";
  EXPECT_LT(Clock::now() - signalled, 2s);
  EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
  int none = -1;
  const std::string taken = exchange(none, {}, full[0], 1);
  EXPECT_TRUE(same_bytes(taken, filtered(input).substr(0, taken.size())));
  ::close(full[0]);
  ::close(full[1]);
}

// SIGTERM while a write to a terminal that nobody reads waits: the run
// looks at the stop when the write comes back, and dies by the signal
// within the second that output gets after a stop, the caller's flags as
// they were; what the terminal took is the start of the text. Either side
// of the terminal.
TEST_F(BatchStandardStreams, ASignalEndsAWriteThatWaitsForATerminal) {
  const std::string input = text_input(4u << 20);
  write_file("in.txt", input);
  for (const bool master : {true, false}) {
    SCOPED_TRACE(master ? "the master side" : "the slave side");
    PseudoTerminal terminal;
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal";
    const int out = master ? terminal.master : terminal.slave;
    const int other = master ? terminal.slave : terminal.master;
    const int flags_before = ::fcntl(out, F_GETFL);
    DetachedOptions options = batch({"in.txt", "-"});
    options.stdout_fd = out;
    DetachedRun run(options);
    // The terminal has the first bytes: the run writes to it, and soon
    // waits for room that never comes.
    pollfd first{other, POLLIN, 0};
    ASSERT_EQ(::poll(&first, 1, static_cast<int>(default_timeout.count())), 1);
    EXPECT_FALSE(run.wait_exit(300ms)) << "the run ended with nobody reading its output";
    const auto signalled = Clock::now();
    run.signal(SIGTERM);
    const auto status = run.wait_exit(3s);
    ASSERT_TRUE(status) << "no end within 3 s of the signal";
    EXPECT_LT(Clock::now() - signalled, 2s);
    EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
    EXPECT_EQ(::fcntl(out, F_GETFL), flags_before) << "the run changed the caller's flags";
    int none = -1;
    const std::string taken = exchange(none, {}, other, 1);
    EXPECT_GT(taken.size(), 0u);
    EXPECT_TRUE(same_bytes(taken, filtered(input).substr(0, taken.size())));
  }
}

// SIGTERM while the run waits for a terminal on standard input that has
// nothing to give: the run dies by it at once, what it read before written
// out. Either side of the terminal.
TEST_F(BatchStandardStreams, ASignalEndsAReadThatWaitsForATerminal) {
  for (const bool master : {true, false}) {
    SCOPED_TRACE(master ? "the master side" : "the slave side");
    fs::remove(path("out.txt"));
    PseudoTerminal terminal;
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal";
    const int in = master ? terminal.master : terminal.slave;
    int writer = master ? terminal.slave : terminal.master;
    DetachedOptions options = batch({"-", "out.txt"});
    options.stdin_fd = in;
    DetachedRun run(options);
    exchange(writer, "typed\x0c", -1, 0, true);
    ASSERT_TRUE(wait_until([&] { return waits_for_input(run.pid(), in); }));
    const auto signalled = Clock::now();
    run.signal(SIGTERM);
    const auto status = run.wait_exit(3s);
    ASSERT_TRUE(status) << "no end within 3 s of the signal";
    EXPECT_LT(Clock::now() - signalled, 2s);
    EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
    EXPECT_EQ(read_file("out.txt"), "typed\r\n");
  }
}

}  // namespace
}  // namespace nublo::e2e
