// How runs end: the failure report and the wait for a key, the status the
// process reports, and signals from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;

class RunEnd : public E2eTest {};

// The disk fills during the copy: one line below the cursor the report for
// 61, then an empty row and the wait; the bytes that fitted stay.
TEST_F(RunEnd, DiskFullIsReportedAndWaitsForAKey) {
  const std::string input = text_input(20000);
  write_file("in.txt", input);
  PtyOptions options = nublo_options({"in.txt", "out.txt"});
  options.file_size_limit = 4096;
  PtySession s(options);
  ASSERT_TRUE(s.wait_for([](const PtySession& p) {
    return row_starting(p, "Hit any key to return to system") != 0;
  })) << s.dump();
  const int report = row_starting(s, "Disk full in line 0 of module NUBLO    at address 1F3A:");
  ASSERT_NE(report, 0) << s.dump();
  EXPECT_EQ(s.row_text(report).size(), 59u) << s.dump();
  EXPECT_EQ(s.row_text(report + 1), "");
  EXPECT_EQ(row_starting(s, "Hit any key to return to system"), report + 2);
  EXPECT_FALSE(s.exit_status());
  s.send("x");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(1));
  EXPECT_EQ(read_file("out.txt"), filtered(input).substr(0, 4096));
}

// With standard output redirected the report goes into it, and nobody is
// asked for a key. Standard output is a pipe here: the file-size limit that
// makes the disk full would hold back a log file as well.
TEST_F(RunEnd, DiskFullWithRedirectedOutputWritesTheReportThere) {
  write_file("in.txt", text_input(20000));
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  std::string text;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  });
  PtyOptions options = nublo_options({"in.txt", "out.txt"});
  options.file_size_limit = 4096;
  options.stdout_fd = pipe_fds[1];
  std::optional<ExitStatus> status;
  {
    PtySession s(options);
    ::close(pipe_fds[1]);
    status = s.wait_exit();
  }
  reader.join();
  ::close(pipe_fds[0]);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exit_code(1));
  EXPECT_NE(text.find("\r\nDisk full in line 0 of module NUBLO    at address 1F3A:"),
            std::string::npos)
      << text.substr(text.size() > 300 ? text.size() - 300 : 0);
  EXPECT_EQ(text.find("Hit any key"), std::string::npos);
}

// SIGTERM, SIGHUP or SIGINT in the middle of a copy: every byte handled is
// in the file, the terminal is put back with the cursor shown, and the
// process died by the signal. The input is a pipe the test feeds.
TEST_F(RunEnd, SignalFromOutsideClosesFilesAndPutsTheTerminalBack) {
  const std::string handled = text_input(1u << 20);
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    std::remove(path("out.txt").c_str());
    std::remove(path("in.txt").c_str());
    FeedPipe feed(path("in.txt"));
    PtySession s = start_nublo({"in.txt", "out.txt"});
    feed.open_writer();
    feed.send(handled);
    ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:  " + lines_copied_text(handled)))
        << s.dump();
    s.signal(sig);
    const auto status = s.wait_exit();
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::killed_by(sig));
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()))
        << describe(s.slave_termios()) << " vs " << describe(s.initial_termios());
    const std::string expected = filtered(handled);
    EXPECT_EQ(read_file("out.txt"), expected.substr(0, expected.size() - 2)) << "signal " << sig;
  }
}

TEST_F(RunEnd, StatusZeroOnlyWhenTheCopyReachedTheEnd) {
  write_file("in.txt", "abc");
  {
    PtySession s = start_nublo({"in.txt", "out.txt"});
    const auto status = s.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exit_code(0));
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
  }
}

// The bytes standard output is given by the time a run's copy is done (a
// byte loop's: its texts go there): the run of `base`, with `input` as
// in.txt, in the directory `dir`, into a file of the output's name.
std::size_t texts_before_the_end(const PtyOptions& base, const std::filesystem::path& dir,
                                 const std::string& input) {
  std::filesystem::create_directory(dir);
  {
    std::ofstream in(dir / "in.txt", std::ios::binary | std::ios::trunc);
    in << input;
  }
  std::filesystem::remove(dir / "out.pipe");
  const int log = ::open((dir / "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(log, 0);
  PtyOptions options = base;
  options.working_directory = dir;
  options.stdout_fd = log;
  PtySession s(options);
  ::close(log);
  EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  return std::filesystem::file_size(dir / "log.txt");
}

// A key at a wait outside what the run sequence ends itself: the run ends
// with the key's status all the same. A key at the wait for room for the
// final line end ends the run sequence as the operator's key does; the abort
// message it then writes fills the buffer of standard output's texts, whose
// hand-over waits for room in turn, and a second key there leaves the run
// sequence altogether. Standard output is a pipe, full from the start, so
// that the texts stay in the buffer until then; the copy goes a byte at a
// time, its end-of-file marks' counts putting the buffer's end where the
// abort message crosses it (the same run into a file counts the texts);
// the output pipe has room for all but the last 512 bytes.
TEST_F(RunEnd, AKeyAtAWaitOutsideTheRunSequenceEndsItWithTheKeysStatus) {
  if (!waits_can_be_seen()) GTEST_SKIP() << "/proc/PID/syscall cannot be read: no wait can be seen";
  constexpr std::size_t buffer = 64 * 1024;
  constexpr std::size_t abort_message = 25;  // "*** Aborted by Operator", CR LF
  const std::string text(512 + 3 * 4096, 'a');
  const PtyOptions base = nublo_options({"in.txt", "out.pipe"});
  // Each end-of-file mark's count adds its text and a line end.
  const auto with_marks = [&](int marks) { return std::string(marks, '\x1a') + text; };
  const std::size_t unmarked = texts_before_the_end(base, path("count"), with_marks(0));
  ASSERT_LT(unmarked, buffer - abort_message) << "too many texts before the copy";
  int marks = 0;
  for (std::size_t texts = unmarked; texts + abort_message <= buffer;) {
    ++marks;
    texts += std::to_string(marks).size() + 4;  // blank, digits, blank, CR LF
  }
  const std::string input = with_marks(marks);
  const std::size_t texts = texts_before_the_end(base, path("count"), input);
  ASSERT_GT(texts + abort_message, buffer);
  ASSERT_LE(texts, buffer);

  write_file("in.txt", input);
  ASSERT_EQ(::mkfifo(path("out.pipe").c_str(), 0600), 0);
  const int reader = ::open(path("out.pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int filler = ::open(path("out.pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GE(filler, 0);
  // Full pages, then three taken out again: room for 3 * 4096 bytes.
  const std::string page(4096, 'F');
  std::size_t filled = 0;
  while (::write(filler, page.data(), page.size()) == 4096) filled += 4096;
  ::close(filler);
  char taken_out[3 * 4096];
  ASSERT_EQ(::read(reader, taken_out, sizeof taken_out), static_cast<ssize_t>(sizeof taken_out));
  filled -= sizeof taken_out;
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
  while (::write(out[1], page.data(), page.size()) > 0) {
  }
  while (::write(out[1], "F", 1) > 0) {
  }
  // Blocking again, as a stream passed on by a shell.
  ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) & ~O_NONBLOCK);

  PtyOptions options = base;
  options.stdout_fd = out[1];
  PtySession s(options);
  const pid_t run = s.pid();
  // All but the last 512 bytes in the pipe, and the run waiting with the keys
  // watched: at the wait for room for the final line end.
  ASSERT_TRUE(s.wait_for([&](const PtySession&) {
    int in_pipe = 0;
    return ::ioctl(reader, FIONREAD, &in_pipe) == 0 &&
           static_cast<std::size_t>(in_pipe) == filled + text.size() - 512 &&
           descriptors_waited_on(run) == 2;
  })) << s.dump();
  s.send("xy");
  const auto status = s.wait_exit(5s);
  ::close(reader);
  ::close(out[0]);
  ::close(out[1]);
  ASSERT_TRUE(status) << "the keys did not end the run within 5 s";
  EXPECT_EQ(*status, ExitStatus::exit_code(2)) << s.dump();
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

// Stopped from outside at a prompt: the terminal is handed back while the
// program is stopped, and taken again, with the screen drawn, when it goes
// on.
TEST_F(RunEnd, StopAndContinueHandTheTerminalBackAndTakeItAgain) {
  write_file("in.txt", "abc");
  PtySession s = start_nublo({});
  ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
  const termios raw = s.slave_termios();
  EXPECT_FALSE(same_settings(raw, s.initial_termios()));
  s.signal(SIGTSTP);
  ASSERT_TRUE(s.wait_for([](const PtySession& p) { return p.stopped(); })) << s.dump();
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
  EXPECT_TRUE(s.cursor_visible());
  const std::size_t shown_before = s.raw_output().size();
  s.signal(SIGCONT);
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) {
    return !p.stopped() && same_settings(p.slave_termios(), raw);
  })) << s.dump();
  // The whole screen is drawn again.
  EXPECT_TRUE(s.wait_for([&](const PtySession& p) {
    return p.raw_output().find("\x1b[2J", shown_before) != std::string::npos;
  })) << s.dump();
  s.send("in.txt\rout.txt\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0));
  EXPECT_EQ(read_file("out.txt"), "abc\r\n");
  EXPECT_EQ(s.text_at(2, 27, 22), "NUBLO - The Quenthorax");
}

// A named pipe as the input is only read: the run ends when its writer
// closes it, and a signal ends a run that waits for its next byte.
TEST_F(RunEnd, NamedPipeInputEndsWithItsWriterAndStopsOnASignal) {
  ASSERT_EQ(::mkfifo(path("feed").c_str(), 0600), 0);
  {
    PtySession s = start_nublo({"feed", "out.txt"});
    const int writer = ::open(path("feed").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "ab\x0c", 3), 3);
    ::close(writer);
    const auto status = s.wait_exit();
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::exit_code(0));
    EXPECT_EQ(read_file("out.txt"), "ab\r\n\r\n");
  }
  std::remove(path("out.txt").c_str());
  const int writer = ::open(path("feed").c_str(), O_RDWR | O_CLOEXEC);  // no bytes, no end
  ASSERT_GE(writer, 0);
  PtySession s = start_nublo({"feed", "out.txt"});
  ASSERT_TRUE(s.wait_for([&](const PtySession&) { return locked(path("out.txt")); })) << s.dump();
  s.signal(SIGTERM);
  const auto status = s.wait_exit();
  ::close(writer);
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

}  // namespace
}  // namespace nublo::e2e
