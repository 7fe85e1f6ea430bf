// NUBLO driven from a script: names and keys from standard input, the
// screen's texts and counts into standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

class Redirection : public E2eTest {
 protected:
  // A descriptor reading `bytes` from a file in the test's directory.
  int input_fd(std::string_view bytes) {
    write_file("stdin.bin", bytes);
    const int fd = ::open(path("stdin.bin").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open stdin.bin");
    fds_.push_back(fd);
    return fd;
  }
  int output_fd(std::string_view name) {
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("open output");
    fds_.push_back(fd);
    return fd;
  }
  void TearDown() override {
    for (const int fd : fds_) ::close(fd);
    E2eTest::TearDown();
  }
  ExitStatus run(PtyOptions options, PtySession** kept = nullptr) {
    session_ = std::make_unique<PtySession>(options);
    const auto status = session_->wait_exit();
    if (kept) *kept = session_.get();
    if (!status) throw std::runtime_error("no exit: " + session_->dump());
    return *status;
  }
  std::unique_ptr<PtySession> session_;
  std::vector<int> fds_;
};

TEST_F(Redirection, NamesFromStandardInputThenTheFirstPollTakesTheLastLineFeed) {
  write_file("in.txt", "XYZ\r\n");
  PtyOptions options = nublo_options({});
  options.stdin_fd = input_fd("in.txt\r\nout.txt\r\n");
  PtySession* s = nullptr;
  EXPECT_EQ(run(options, &s), ExitStatus::exit_code(2));
  EXPECT_EQ(s->text_at(20, 19, 23), "*** Aborted by Operator") << s->dump();
  EXPECT_EQ(s->text_at(10, 41, 6), "in.txt");
  EXPECT_EQ(s->text_at(12, 42, 7), "out.txt");
  EXPECT_EQ(read_file("out.txt"), "X\r\n");
}

TEST_F(Redirection, StandardInputUsedUpAtThePollEndsAtOnce) {
  write_file("in.txt", "XYZ\r\n");
  PtyOptions options = nublo_options({});
  options.stdin_fd = input_fd("in.txt\rout.txt\r");
  PtySession* s = nullptr;
  EXPECT_EQ(run(options, &s), ExitStatus::exit_code(2));
  EXPECT_EQ(read_file("out.txt"), "X");  // no final line end
  EXPECT_EQ(s->row_text(20), "");
}

TEST_F(Redirection, LineFeedsAloneFormOneEntryThatRunsOut) {
  PtyOptions options = nublo_options({});
  options.stdin_fd = input_fd("in.txt\nout.txt\n");
  PtySession* s = nullptr;
  EXPECT_EQ(run(options, &s), ExitStatus::exit_code(1));
  bool reported = false;
  for (int row = 1; row <= 25; ++row)
    reported |= s->row_text(row).rfind("Input past end of file in line 0 of module NUBLO", 0) == 0;
  EXPECT_TRUE(reported) << s->dump();
  EXPECT_EQ(s->raw_output().find("Hit any key"), std::string::npos);
  EXPECT_FALSE(file_exists("in.txt"));
}

TEST_F(Redirection, EmptyStandardInputAtAPromptFailsWith62WithoutWaiting) {
  PtyOptions options = nublo_options({"in.txt"});
  options.stdin_fd = input_fd("");
  PtySession* s = nullptr;
  EXPECT_EQ(run(options, &s), ExitStatus::exit_code(1));
  EXPECT_NE(s->raw_output().find("Input past end of file"), std::string::npos) << s->dump();
  EXPECT_EQ(s->raw_output().find("Hit any key"), std::string::npos);
}

TEST_F(Redirection, ByteThreeAtAPromptBreaksWithoutWaiting) {
  PtyOptions options = nublo_options({"in.txt"});
  options.stdin_fd = input_fd("AB\x03more");
  PtySession* s = nullptr;
  EXPECT_EQ(run(options, &s), ExitStatus::exit_code(2));
  EXPECT_EQ(s->text_at(12, 27, 24), "Output File: ? AB*Break*") << s->dump();
  EXPECT_EQ(s->raw_output().find("Hit any key"), std::string::npos);
  EXPECT_FALSE(file_exists("in.txt"));
}

// Standard output into a file: the banner, the labels with the names and
// every count the screen would show, with CR LF line ends. The screen is
// still cleared.
TEST_F(Redirection, ScreenTextsAndCountsIntoStandardOutput) {
  write_file("in.txt", "a\rb\x0c");
  PtyOptions options = nublo_options({"in.txt", "out.txt"});
  options.stdout_fd = output_fd("log.txt");
  PtySession* s = nullptr;
  EXPECT_EQ(run(options, &s), ExitStatus::exit_code(0));
  EXPECT_NE(s->raw_output().find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(read_file("out.txt"), "a\rb\r\n\r\n");
  const std::string expected =
      "NUBLO - The Quenthorax\r\n"
      "Version 1.0, 10 Dec 93\r\n"
      "A program to remove EOF and FF from text files\r\n"
      "Copyright (C) 1993 The Quenthorax\r\n"
      "Input File: IN.TXT\r\n"
      "Output File: OUT.TXT\r\n"
      "Lines Copied:  0 End-of-File marks removed:  0 \r\n"
      "Form Feeds removed:  0 \r\n"
      " 0 \r\n"   // a
      " 1 \r\n"   // CR
      " 1 \r\n"   // b
      " 1 \r\n";  // form feed
  EXPECT_EQ(read_file("log.txt"), expected);
}

// A reader that has gone: the writes to standard output fail and are
// ignored, and the copy still completes.
TEST_F(Redirection, PipeWithoutReaderIsIgnored) {
  const std::string input = "a\rb\x0c" + std::string(100000, 'x');
  write_file("in.txt", input);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  fds_.push_back(pipe_fds[1]);
  PtyOptions options = nublo_options({"in.txt", "out.txt"});
  options.stdout_fd = pipe_fds[1];
  EXPECT_EQ(run(options), ExitStatus::exit_code(0));
  EXPECT_EQ(read_file("out.txt"), filtered(input));
}

// Standard input that cannot give a byte (a directory, or closed) is used
// up: at the first poll when the names are given, at a prompt otherwise.
TEST_F(Redirection, StandardInputThatGivesNothing) {
  write_file("in.txt", "XY");
  const int directory = ::open(dir().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  fds_.push_back(directory);
  PtyOptions options = nublo_options({"in.txt", "out.txt"});
  options.stdin_fd = directory;
  EXPECT_EQ(run(options), ExitStatus::exit_code(2));
  EXPECT_EQ(read_file("out.txt"), "X");

  // Closed: no file the run opens may take its place and be read as keys.
  std::remove(path("out.txt").c_str());
  PtyOptions closed = nublo_options({});
  closed.argv = {"/bin/sh", "-c", "exec 0<&-; exec \"$0\" in.txt out.txt", nublo_binary().string()};
  EXPECT_EQ(run(closed), ExitStatus::exit_code(2));
  EXPECT_EQ(read_file("out.txt"), "X");
}

// Standard input a pipe that gives nothing (its writer is open and
// silent): the run waits for a byte there, at the input prompt, at the
// copy's key poll after the first byte, or for the input file's first byte
// when that file is standard input, and SIGTERM ends the wait. The run
// ends through the end sequence (the byte handled in the file, the terminal
// as it was, the cursor shown) and dies by the signal. While it waits, the
// screen shows where the run stands.
TEST_F(Redirection, SignalWhileStandardInputGivesNothing) {
  struct Case {
    const char* where;
    std::vector<std::string> args;
    const char* output;  // what out.txt holds at the end; null: no file
  };
  const Case cases[] = {
      {"at the input prompt", {}, nullptr},
      {"at the key poll", {"in.txt", "out.txt"}, "X"},
      {"as the input file", {"/dev/stdin", "out.txt"}, ""},
  };
  // The names and the counters, as the copy shows them from its start.
  const auto copy_shown = [](const PtySession& p) {
    return p.text_at(12, 27, 20) == "Output File: OUT.TXT" &&
           p.text_at(15, 27, 16) == "Lines Copied:  0";
  };
  write_file("in.txt", "XY");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::remove(path("out.txt").c_str());
    int keys[2];
    ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
    PtyOptions options = nublo_options(c.args);
    options.stdin_fd = keys[0];
    PtySession s(options);
    ::close(keys[0]);
    ASSERT_TRUE(s.wait_for([&](const PtySession& p) {
      return c.output ? locked(path("out.txt")) : p.text_at(10, 27, 14) == "Input File: ? ";
    })) << s.dump();
    EXPECT_FALSE(s.wait_exit(std::chrono::milliseconds(200))) << "no wait for a byte";
    if (c.output) {
      EXPECT_TRUE(s.wait_for(copy_shown)) << "not drawn while waiting: " << s.dump();
    }
    s.signal(SIGTERM);
    const auto status = s.wait_exit();
    ::close(keys[1]);
    EXPECT_TRUE(status) << "still waiting after SIGTERM: " << s.dump();
    if (!status) continue;
    EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()))
        << describe(s.slave_termios()) << " vs " << describe(s.initial_termios());
    if (c.output) {
      EXPECT_EQ(read_file("out.txt"), c.output);
    } else {
      EXPECT_FALSE(file_exists("out.txt"));
    }
  }
}

// Neither standard stream is the terminal, or there is no terminal at all:
// the prompts and counts go to standard output, the keys come from
// standard input, and nothing hangs.
TEST_F(Redirection, NeitherStreamIsTheTerminal) {
  write_file("in.txt", "AB");
  for (const bool without_terminal : {false, true}) {
    std::remove(path("out.txt").c_str());
    PtyOptions options = nublo_options({});
    if (without_terminal) options.argv = {"setsid", "-w", nublo_binary().string()};
    options.stdin_fd = input_fd("in.txt\rout.txt\r\r");
    options.stdout_fd = output_fd("log.txt");
    PtySession* s = nullptr;
    EXPECT_EQ(run(options, &s), ExitStatus::exit_code(2)) << without_terminal;
    EXPECT_EQ(read_file("out.txt"), "A\r\n") << without_terminal;
    const std::string log = read_file("log.txt");
    EXPECT_NE(log.find("Input File: ? in.txt\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("*** Aborted by Operator\r\n"), std::string::npos) << log;
    if (without_terminal) {
      EXPECT_EQ(s->raw_output(), "");
    }
  }
}

}  // namespace
}  // namespace nublo::e2e
