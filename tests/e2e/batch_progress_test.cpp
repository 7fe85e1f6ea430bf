// nublo --batch --progress: one line on standard error while it is a
// terminal (and not the terminal the output - goes to), drawn when the
// copying starts, at most ten times a second, and once at the end before it
// is cleared; nothing at all otherwise; the outputs, the report and the
// failure lines as without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A name that would clear a terminal's screen, were it written raw.
const std::string hostile_name = "gone\x1b[2J.txt";

class ProgressLine : public BatchTest {
 protected:
  void write_inputs() const {
    write_file("a.txt", text_input(300000, 1));
    write_file("b.txt", text_input(2u << 20, 2));
    fs::create_directory(path("out"));
    fs::create_directory(path("plain"));
  }

  // The arguments of a run into `directory` of two inputs and one that
  // finds nothing, with a report.
  static std::vector<std::string> args(const std::string& directory, bool progress) {
    std::vector<std::string> args = {"--report", "-t", directory, "a.txt", hostile_name, "b.txt"};
    if (progress) args.insert(args.begin(), "--progress");
    return args;
  }

  // The same run without --progress, with standard error a pipe: what the
  // run with it must also give.
  BatchEnd plain_run() const { return run_to_end(batch(args("plain", false))); }

  void expect_same_outputs() const {
    for (const char* name : {"a.txt", "b.txt"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(same_bytes(read_file(std::string("out/") + name),
                             read_file(std::string("plain/") + name)));
    }
  }
};

// The report line's output names the directory it went to: the same lines
// but for that.
std::string with_directory(std::string report, const std::string& from, const std::string& to) {
  for (std::size_t at = report.find(from); at != std::string::npos; at = report.find(from, at))
    report.replace(at, from.size(), to);
  return report;
}

// Standard error a pipe: not a byte more than without --progress.
TEST_F(ProgressLine, NothingWhenStandardErrorIsNoTerminal) {
  write_inputs();
  const BatchEnd plain = plain_run();
  const BatchEnd ended = run_to_end(batch(args("out", true)));
  EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
  EXPECT_EQ(ended.status, plain.status);
  EXPECT_EQ(ended.err, "nublo: gone\\x1b[2J.txt: No such file or directory\n");
  EXPECT_EQ(ended.err, plain.err);
  EXPECT_EQ(ended.out, with_directory(plain.out, "\"plain/", "\"out/"));
  expect_same_outputs();
}

// Standard error a terminal (standard output a file): the line is drawn
// when the copying starts, the failure line is written on a row of its
// own, the last line says every file and byte is done, and then it is
// cleared. It holds no name and no control but the carriage return.
TEST_F(ProgressLine, ALineOnATerminalThatGoesAtTheEnd) {
  write_inputs();
  const BatchEnd plain = plain_run();
  const std::string report = path("report.jsonl").string();
  const int report_fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(report_fd, 0);
  PtyOptions options = nublo_options({"--batch"});
  for (const std::string& arg : args("out", true)) options.argv.push_back(arg);
  options.stdout_fd = report_fd;
  PtySession s(options);
  const auto status = s.wait_exit();
  ::close(report_fd);
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(1));
  const std::string& raw = s.raw_output();
  EXPECT_EQ(raw.rfind("\r0/3 files, 0 B of 2.2 MiB", 0), 0u) << raw;
  EXPECT_NE(raw.find("\r3/3 files, 2.2 MiB of 2.2 MiB"), std::string::npos) << raw;
  EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
  for (const char byte : raw)
    EXPECT_TRUE(byte == '\r' || byte == '\n' || (byte >= ' ' && byte <= '~')) << int(byte);
  EXPECT_EQ(s.row_text(1), "nublo: gone\\x1b[2J.txt: No such file or directory") << s.dump();
  EXPECT_EQ(s.row_text(2), "") << s.dump();
  EXPECT_EQ(s.cursor(), (ScreenPos{2, 1})) << s.dump();
  EXPECT_EQ(read_file("report.jsonl"), with_directory(plain.out, "\"plain/", "\"out/"));
  expect_same_outputs();
}

// The output - on the terminal that is standard error: no line, the
// terminal receives what it receives without --progress.
TEST_F(ProgressLine, NoneOnTheTerminalTheOutputGoesTo) {
  write_file("in.txt", "text\r\n\x0cmore\x1a");
  std::string shown[2];
  for (const bool progress : {false, true}) {
    PtyOptions options = nublo_options({"--batch", "in.txt", "-"});
    if (progress) options.argv.insert(options.argv.begin() + 2, "--progress");
    PtySession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
    shown[progress] = s.raw_output();
  }
  EXPECT_EQ(shown[1], shown[0]);
  EXPECT_NE(shown[0], "");
}

// A copy that lasts, fed through a named pipe: never more than ten lines a
// second (and the first and the last).
TEST_F(ProgressLine, AtMostTenLinesASecond) {
  FeedPipe feed(path("in.pipe"));
  PtyOptions options = nublo_options({"--batch", "--progress", "in.pipe", "out.txt"});
  const auto started = std::chrono::steady_clock::now();
  PtySession s(options);
  feed.open_writer();
  const std::string piece = text_input(64 * 1024);
  std::string sent;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(feed.send(piece), piece.size());
    sent += piece;
    // Each piece copied before the next goes: the copy lasts while the
    // test sends.
    ASSERT_TRUE(wait_for_size("out.txt", filtered_without_end(sent).size()));
  }
  feed.close_writer();
  ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::size_t lines = 0;
  const std::string& raw = s.raw_output();
  for (std::size_t at = raw.find('\r'); at != std::string::npos; at = raw.find('\r', at + 1))
    if (at + 1 < raw.size() && raw[at + 1] >= '0' && raw[at + 1] <= '9') ++lines;
  EXPECT_GE(lines, 2u) << raw;
  EXPECT_LE(static_cast<double>(lines), 10 * seconds + 2) << seconds << " s:\n" << raw;
  EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(sent)));
}

}  // namespace
}  // namespace nublo::e2e
