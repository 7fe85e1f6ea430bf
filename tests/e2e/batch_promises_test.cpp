// What a script may rely on in a batch run, as it relies on cat and cp: a
// closed standard stream stays closed, a disk keeps the append rule, no
// file is made through a dangling link, -t refuses what cp -t refuses, a
// new output's mode comes from its input, running out of memory is named,
// a pipe whose reader has gone ends the run as it ends cat, and no control
// reaches a terminal through a name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BatchPromises : public BatchTest {
 protected:
  // nublo with these arguments and no --batch added.
  DetachedOptions plain(const std::vector<std::string>& args) const {
    DetachedOptions options = batch({});
    options.argv = {nublo_binary().string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return options;
  }
};

// A standard stream closed at start is not filled in for what the run was
// asked to read or write there: "-" on it fails, and a report or --help
// into a closed standard output is a write error. Other copies go on.
TEST_F(BatchPromises, AClosedStandardStreamStaysClosed) {
  const std::string text = "one\r\ntwo\x1a";
  write_file("in.txt", text);
  write_file("b.txt", "b\r\n");
  fs::create_directory(path("o"));
  struct Case {
    std::string what;
    std::vector<std::string> args;  // --batch not added
    int closed;
    std::string err;
    std::vector<std::pair<std::string, std::string>> files;  // what must be there
    std::vector<std::string> absent;
  };
  const std::string bad_fd = "Bad file descriptor\n";
  const Case cases[] = {
      {"output -", {"--batch", "in.txt", "-"}, 1, "nublo: -: " + bad_fd, {}, {}},
      {"input -", {"--batch", "-", "made.txt"}, 0, "nublo: -: " + bad_fd, {}, {"made.txt"}},
      {"the report",
       {"--batch", "--report", "in.txt", "out.txt"},
       1,
       "nublo: write error: " + bad_fd,
       {{"out.txt", filtered(text)}},
       {}},
      {"the report, -t",
       {"--batch", "--report", "-t", "o", "in.txt", "b.txt"},
       1,
       "nublo: write error: " + bad_fd,
       {{"o/in.txt", filtered(text)}, {"o/b.txt", filtered("b\r\n")}},
       {}},
      {"--help", {"--help"}, 1, "nublo: write error: " + bad_fd, {}, {}},
      {"--version", {"--version"}, 1, "nublo: write error: " + bad_fd, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DetachedOptions options = plain(c.args);
    options.closed_streams = {c.closed};
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err, c.err);
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(read_file(name), bytes) << name;
    for (const std::string& name : c.absent) EXPECT_FALSE(file_exists(name)) << name;
  }
}

// A loop device of 64 KiB, for as long as the test runs; nothing when the
// system does not let the test make one.
class LoopDevice {
 public:
  explicit LoopDevice(const fs::path& image) {
    const std::string command = "losetup -f --show '" + image.string() + "' 2>/dev/null";
    std::FILE* losetup = ::popen(command.c_str(), "r");
    if (losetup == nullptr) return;
    char line[256] = {};
    if (std::fgets(line, sizeof line, losetup) != nullptr) name_ = line;
    if (::pclose(losetup) != 0) name_.clear();
    while (!name_.empty() && name_.back() == '\n') name_.pop_back();
  }
  ~LoopDevice() {
    if (!name_.empty() && std::system(("losetup -d '" + name_ + "'").c_str()) != 0)
      ADD_FAILURE() << "losetup -d " << name_ << " failed";
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

std::string device_bytes(const std::string& device) {
  std::string bytes;
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[65536];
  ssize_t n;
  while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  if (fd >= 0) ::close(fd);
  return bytes;
}

// A disk's end is its size: with no end-of-file mark in its last 128 bytes
// there is no room, and the device is left as it was; a mark near its end
// takes the text up to the end and no further.
TEST_F(BatchPromises, ABlockDeviceKeepsTheAppendRule) {
  std::string disk(64 * 1024, 'a');
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "a mark 6 bytes before the end" : "no mark");
    if (marked) disk[disk.size() - 6] = '\x1a';
    write_file("disk.img", disk);
    const LoopDevice device(path("disk.img"));
    if (device.name().empty()) GTEST_SKIP() << "no loop device can be made here (losetup, root)";
    write_file("in.txt", "hello\r\nworld\r\n");
    const BatchEnd ended = run_to_end(batch({"in.txt", device.name()}));
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    const std::string took = marked ? "6 bytes" : "0 bytes";
    EXPECT_EQ(ended.err, "nublo: " + device.name() + ": No space left on device (the output took " +
                             took + ")\n");
    std::string expected = disk;
    if (marked) expected.replace(expected.size() - 6, 6, "hello\r");
    EXPECT_EQ(device_bytes(device.name()), expected);
  }
}

// A dangling symbolic link as the output, by name or as -t's target, is
// refused and its target never made; a link to a file that exists is
// followed, the file appended to.
TEST_F(BatchPromises, NothingIsMadeThroughADanglingLink) {
  write_file("in.txt", "x\r\n");
  fs::create_directory(path("o"));
  fs::create_symlink("../made.txt", path("o/in.txt"));
  fs::create_symlink("made.txt", path("out.txt"));
  for (const auto& args : {std::vector<std::string>{"in.txt", "out.txt"},
                           std::vector<std::string>{"-t", "o", "in.txt"}}) {
    const BatchEnd ended = run_to_end(batch(args));
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    const std::string link = args[0] == "-t" ? "o/in.txt" : "out.txt";
    EXPECT_EQ(ended.err, "nublo: " + link + ": not writing through a dangling symbolic link\n");
    EXPECT_FALSE(file_exists("made.txt"));
  }
  write_file("made.txt", "old\r\n");
  const BatchEnd followed = run_to_end(batch({"in.txt", "out.txt"}));
  EXPECT_EQ(followed.status, ExitStatus::exit_code(0)) << followed.err;
  EXPECT_EQ(read_file("made.txt"), "old\r\nx\r\n\r\n");
}

// -t refuses to write one output from two inputs (whether or not the
// output was there before), copies an input given again under any name
// once, with a warning and no second report line, and lets an empty name
// fail on its own.
TEST_F(BatchPromises, TargetDirectoryRefusesWhatCpRefuses) {
  fs::create_directories(path("d1"));
  fs::create_directories(path("d2"));
  write_file("d1/x.txt", "first\r\n");
  write_file("d2/x.txt", "second\r\n");
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "the output was there before" : "a new output");
    fs::remove_all(path("out"));
    fs::create_directory(path("out"));
    if (existed) write_file("out/x.txt", "old\r\n");
    const BatchEnd ended = run_to_end(batch({"-t", "out", "d1/x.txt", "d2/x.txt"}));
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err,
              "nublo: d2/x.txt: out/x.txt was already written by this run, from d1/x.txt\n");
    EXPECT_EQ(read_file("out/x.txt"), std::string(existed ? "old\r\n" : "") + "first\r\n\r\n");
  }

  write_file("a", "AA\r\n");
  fs::create_hard_link(path("a"), path("also-a"));
  fs::create_directory(path("o"));
  const BatchEnd repeated = run_to_end(batch({"--report", "-t", "o", "a", "./a", "also-a"}));
  EXPECT_EQ(repeated.status, ExitStatus::exit_code(0)) << repeated.err;
  EXPECT_EQ(repeated.err,
            "nublo: ./a: warning: given more than once, copied once\n"
            "nublo: also-a: warning: given more than once, copied once\n");
  EXPECT_EQ(read_file("o/a"), "AA\r\n\r\n");
  EXPECT_FALSE(file_exists("o/also-a"));
  const auto lines = parse_report(repeated.out);
  ASSERT_EQ(lines.size(), 1u) << repeated.out;
  EXPECT_EQ(lines[0], expected_report("a", "o/a", "AA\r\n"));

  write_file("b", "BB\r\n");
  fs::create_directory(path("e"));
  const BatchEnd empty = run_to_end(batch({"-t", "e", "a", "", "b"}));
  EXPECT_EQ(empty.status, ExitStatus::exit_code(1));
  EXPECT_EQ(empty.err, "nublo: '': No such file or directory\n");
  EXPECT_EQ(read_file("e/a"), "AA\r\n\r\n");
  EXPECT_EQ(read_file("e/b"), "BB\r\n\r\n");
}

// A new output takes its input's read, write and execute bits, never set-id
// or sticky, with the owner's write bit added, less the umask; from
// standard input 0666 less the umask. An existing output keeps its mode.
TEST_F(BatchPromises, ANewOutputTakesItsInputsMode) {
  struct Case {
    mode_t input, umask, output;
  };
  const Case cases[] = {
      {0600, 022, 0600},  {0444, 022, 0644}, {0755, 022, 0755},
      {04755, 022, 0755}, {0400, 022, 0600}, {0666, 027, 0640},
  };
  write_file("in.txt", "x\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE("input " + std::to_string(c.input) + " umask " + std::to_string(c.umask));
    fs::remove(path("out.txt"));
    ASSERT_EQ(::chmod(path("in.txt").c_str(), c.input), 0);
    DetachedOptions options = batch({"in.txt", "out.txt"});
    options.umask = c.umask;
    EXPECT_EQ(run_to_end(options).status, ExitStatus::exit_code(0));
    struct stat made {};
    ASSERT_EQ(::stat(path("out.txt").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, c.output);
  }
  ASSERT_EQ(::chmod(path("in.txt").c_str(), 0644), 0);

  const int input = ::open(path("in.txt").c_str(), O_RDONLY | O_CLOEXEC);
  DetachedOptions from_stdin = batch({"-", "std.txt"});
  from_stdin.stdin_fd = input;
  from_stdin.umask = 022;
  EXPECT_EQ(run_to_end(from_stdin).status, ExitStatus::exit_code(0));
  ::close(input);
  EXPECT_EQ(fs::status(path("std.txt")).permissions(), static_cast<fs::perms>(0644));

  ASSERT_EQ(::chmod(path("std.txt").c_str(), 0640), 0);
  ASSERT_EQ(::chmod(path("in.txt").c_str(), 0777), 0);
  EXPECT_EQ(run_to_end(batch({"in.txt", "std.txt"})).status, ExitStatus::exit_code(0));
  EXPECT_EQ(fs::status(path("std.txt")).permissions(), static_cast<fs::perms>(0640));
}

// Out of memory, swept over address-space limits from where the program
// cannot start to where it copies: every run that starts ends with status
// 0 or a failure it names, and a copy that had too little memory fails alone
// while the inputs after it are still copied.
TEST_F(BatchPromises, OutOfMemoryIsNamedAndTheNextInputGoesOn) {
#if NUBLO_SLOW_BUILD
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limits swept here";
#endif
  const std::string small = "small\r\n";
  const std::string big = text_input(3u << 20);
  write_file("a.txt", small);
  write_file("big.txt", big);
  write_file("b.txt", small);
  constexpr rlim_t kib = 1024;
  bool copied = false;
  bool big_failed_alone = false;
  for (rlim_t limit = 1024 * kib; limit <= 64 * 1024 * kib && !copied; limit += 250 * kib) {
    SCOPED_TRACE("address space limit " + std::to_string(limit / kib) + " KiB");
    fs::remove_all(path("o"));
    fs::create_directory(path("o"));
    DetachedOptions options = batch({"--report", "-t", "o", "a.txt", "big.txt", "b.txt"});
    options.address_space_limit = limit;
    const BatchEnd ended = run_to_end(options);
    // The loader could not map the program or its libraries: it never ran.
    if (ended.status == ExitStatus::exit_code(127)) continue;
    if (ended.status == ExitStatus::exit_code(0)) {
      EXPECT_EQ(read_file("o/big.txt"), filtered(big));
      EXPECT_EQ(read_file("o/b.txt"), filtered(small));
      copied = true;
      continue;
    }
    ASSERT_EQ(ended.status, ExitStatus::exit_code(1)) << ended.err;
    const bool named = ended.err.find("Cannot allocate memory") != std::string::npos ||
                       ended.err.find("nublo: Out of memory\n") != std::string::npos;
    EXPECT_TRUE(named) << "status 1 without its reason: " << ended.err;
    if (ended.err == "nublo: big.txt: Cannot allocate memory (the output took 0 bytes)\n") {
      big_failed_alone = true;
      EXPECT_EQ(read_file("o/b.txt"), filtered(small));
      const auto lines = parse_report(ended.out);
      ASSERT_EQ(lines.size(), 3u) << ended.out;
      EXPECT_EQ(lines[1].at("error"), "Cannot allocate memory");
      EXPECT_EQ(lines[2], expected_report("b.txt", "o/b.txt", small));
    }
  }
  EXPECT_TRUE(copied);
  EXPECT_TRUE(big_failed_alone) << "no limit let the small copies through and not the big one";
}

// A pipe whose reader has gone, as output - or under the report: when the
// caller left SIGPIPE at its default the run dies by it saying nothing,
// every earlier output whole; when the caller ignored it or blocked it, the
// line says "Broken pipe" and the status is 1.
TEST_F(BatchPromises, APipeWithoutItsReaderEndsTheRunAsItEndsCat) {
  const std::string big = text_input(1u << 20);
  write_file("big.txt", big);
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string line;  // with SIGPIPE ignored or blocked
  };
  const Case cases[] = {
      {"output -", {"big.txt", "-"}, "nublo: -: Broken pipe (the output took 0 bytes)\n"},
      {"the report", {"--report", "big.txt", "out.txt"}, "nublo: write error: Broken pipe\n"},
  };
  enum class Caller { at_default, ignored, blocked };
  for (const Case& c : cases) {
    for (const Caller caller : {Caller::at_default, Caller::ignored, Caller::blocked}) {
      SCOPED_TRACE(c.what + (caller == Caller::ignored   ? ", SIGPIPE ignored"
                             : caller == Caller::blocked ? ", SIGPIPE blocked"
                                                         : ", SIGPIPE at its default"));
      fs::remove(path("out.txt"));
      int gone[2];
      ASSERT_EQ(::pipe2(gone, O_CLOEXEC), 0);
      ::close(gone[0]);
      DetachedOptions options = batch(c.args);
      options.stdout_fd = gone[1];
      if (caller == Caller::ignored) options.ignored_signals = {SIGPIPE};
      if (caller == Caller::blocked) options.blocked_signals = {SIGPIPE};
      const BatchEnd ended = run_to_end(options);
      ::close(gone[1]);
      if (caller == Caller::at_default) {
        EXPECT_EQ(ended.status, ExitStatus::killed_by(SIGPIPE));
        EXPECT_EQ(ended.err, "");
      } else {
        EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
        EXPECT_EQ(ended.err, c.line);
      }
      if (c.args[0] == "--report") {
        EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(big)));
      }
    }
  }
}

// In a UTF-8 locale a name's C1 controls (U+0080 to U+009F; C2 9B is CSI)
// reach standard error as escapes, byte by byte, and the report as \u
// escapes; other characters stay whole.
TEST_F(BatchPromises, NoC1ControlReachesATerminal) {
  const std::string name =
      "m\xc2\x9b"
      "2J\xc2\x9b"
      "1;1HFAKE\xc3\xa9";
  const BatchEnd ended = run_to_end(batch({"--report", name, "o"}));
  EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
  EXPECT_EQ(ended.err,
            "nublo: m\\xc2\\x9b2J\\xc2\\x9b1;1HFAKE\xc3\xa9: No such file or directory\n");
  EXPECT_NE(ended.out.find("\"input\":\"m\\u009b2J\\u009b1;1HFAKE\xc3\xa9\""), std::string::npos)
      << ended.out;
  const auto lines = parse_report(ended.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("input"), name);
}

}  // namespace
}  // namespace nublo::e2e
