// nublo --batch as scripts, cron and xargs run it: no controlling terminal,
// standard input /dev/null or a pipe, standard output and error captured. The
// copy, its failures on standard error, the usage errors, signals, and many
// runs at once.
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

#include "detached_run.h"
#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Lines of text with a form feed every 60 lines and an end-of-file mark
// every 500, `bytes` long; `seed` makes inputs differ.
std::string text_input(std::size_t bytes, int seed = 0) {
  std::string block;
  for (int i = 0; block.size() < std::min<std::size_t>(bytes, 1u << 20); ++i) {
    block += "line " + std::to_string(seed) + "." + std::to_string(i) + " of text\r\n";
    if (i % 60 == 59) block += '\x0c';
    if (i % 500 == 499) block += '\x1a';
  }
  std::string input;
  input.reserve(bytes + block.size());
  while (input.size() < bytes) input += block;
  input.resize(bytes);
  return input;
}

class Batch : public E2eTest {
 protected:
  DetachedOptions batch(const std::vector<std::string>& args) const {
    DetachedOptions options;
    options.argv = {nublo_binary().string(), "--batch"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_directory = dir();
    options.env = {{"LANG", "C.UTF-8"}};
    options.unset_env = {"LC_ALL", "LC_CTYPE"};
    return options;
  }

  // Every file in the test's directory with its bytes.
  std::set<std::pair<std::string, std::string>> contents() const {
    std::set<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(dir())) {
      const std::string name = entry.path().filename().string();
      files.emplace(name, entry.is_regular_file() ? read_file(name) : "(not a file)");
    }
    return files;
  }

  // Waits until the file holds `size` bytes; false when it does not come.
  bool wait_for_size(std::string_view name, std::size_t size) const {
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
    std::error_code ignored;
    while (fs::file_size(path(name), ignored) != size) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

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
// bytes that fitted, and standard error holds the report's line, the same
// one that a run on a terminal shows, after "nublo: ".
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
  EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(input).substr(0, limit)));

  PtyOptions on_terminal = nublo_options({"in.txt", "shown.txt"});
  on_terminal.file_size_limit = limit;
  PtySession s(on_terminal);
  const auto report_row = [](const PtySession& p) {
    for (int row = 1; row <= p.rows(); ++row)
      if (p.row_text(row).rfind("Disk full in line 0 of module NUBLO    at address 1F3A:", 0) == 0)
        return row;
    return 0;
  };
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) {
    return report_row(p) != 0 && p.row_text(report_row(p) + 2) == "Hit any key to return to system";
  })) << s.dump();
  EXPECT_EQ(run.err(), "nublo: " + s.row_text(report_row(s)) + "\n") << s.dump();
  s.send("x");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1));
  EXPECT_EQ(read_file("shown.txt"), read_file("out.txt"));
}

// A file that cannot be opened is "Unable to open " and its name as given,
// on standard error; nothing is copied. The output is refused when another
// program holds it locked, as a second run on it would, and a name that
// breaks the name rules (a comma) is refused.
TEST_F(Batch, UnableToOpenIsOneLineWithTheNameAsGiven) {
  write_file("in.txt", "AB\r\n");
  write_file("locked.txt", "old\r\n");
  const int holder = ::open(path("locked.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  struct Case {
    std::string input, output, line;
  };
  const Case cases[] = {
      {"nodir/in.txt", "out.txt", "nublo: Unable to open nodir/in.txt\n"},
      {"in.txt", "Locked.TXT", "nublo: Unable to open Locked.TXT\n"},
      {"in.txt", "a,b.txt", "nublo: Unable to open a,b.txt\n"},
      {"in.txt", "In.Txt", "nublo: Unable to open In.Txt\n"},  // the input itself
      {"nodir/caf\xc3\xa9.txt", "out.txt", "nublo: Unable to open nodir/caf\xc3\xa9.txt\n"},
  };
  const auto before = contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " into " + c.output);
    DetachedRun run(batch({c.input, c.output}));
    const auto status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exit_code(1));
    EXPECT_EQ(run.err(), c.line);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(contents(), before);
  }
  ::close(holder);
}

// Each argument is one name, blanks included; the case of a new file's name
// is that of a name typed at a prompt: its last part in lower case.
// In a UTF-8 locale a name beyond ASCII is found and created in UTF-8.
TEST_F(Batch, EachArgumentIsOneWholeName) {
  write_file("my notes.txt", "one\x0ctwo\x1a");
  write_file("my caf\xc3\xa9.txt", "three\r\n");
  struct Case {
    std::string input, output, found, created;
  };
  const Case cases[] = {
      {"My Notes.TXT", "Clean Up.txt", "my notes.txt", "clean up.txt"},
      {"my caf\xc3\xa9.txt", "Clean \xc3\xa9.txt", "my caf\xc3\xa9.txt", "clean \xc3\xa9.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    DetachedRun run(batch({c.input, c.output}));
    const auto status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(read_file(c.created), filtered(read_file(c.found)));
  }
}

// A missing name is a usage error: status 2, standard error says so, and no
// file is created or changed.
TEST_F(Batch, AMissingNameIsRefusedAndTouchesNothing) {
  write_file("in.txt", "AB\r\n");
  const auto before = contents();
  const std::vector<std::string> wrong[] = {{}, {"in.txt"}, {"", "out.txt"}, {"in.txt", ""}};
  for (const auto& args : wrong) {
    SCOPED_TRACE(std::to_string(args.size()) + " names");
    DetachedRun run(batch(args));
    const auto status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exit_code(2));
    EXPECT_EQ(run.err().rfind("nublo: ", 0), 0u) << run.err();
    EXPECT_NE(run.err().find("Usage: nublo --batch INPUT OUTPUT"), std::string::npos) << run.err();
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(contents(), before);
  }
}

// SIGTERM, SIGINT or SIGHUP while the copy waits for more of a piped input:
// every byte handled is in the output (without the final line end), and the
// process dies by the signal.
TEST_F(Batch, ASignalEndsItKeepingEveryHandledByte) {
  const std::string sent = text_input(1u << 20);
  std::string handled = filtered(sent);
  handled.resize(handled.size() - 2);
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
      EXPECT_EQ(run.err().rfind("nublo: Device I/O error in line 0 of module NUBLO", 0), 0u)
          << run.err();
      EXPECT_TRUE(same_bytes(taken, expected.substr(0, taken.size())));
    } else {
      EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
      EXPECT_TRUE(same_bytes(taken, expected));
    }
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
