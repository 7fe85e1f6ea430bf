// What a script learns from a batch run and what it can hand it: --report's
// JSON lines with the exact counts, many inputs into a directory with -t,
// and an input of any size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BatchReport : public BatchTest {};

// A complete copy: one line on standard output with the exact counts; with
// standard output as the output, the line goes to standard error.
TEST_F(BatchReport, ACompleteCopyReportsItsExactCounts) {
  const std::string input = text_input(700000);
  write_file("in.txt", input);
  {
    DetachedRun run(batch({"--report", "in.txt", "out.txt"}));
    ASSERT_EQ(run.wait_exit(), ExitStatus::exit_code(0)) << run.err();
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(parse_report(run.out()),
              (std::vector<ReportLine>{expected_report("in.txt", "out.txt", input)}));
  }
  {
    DetachedRun run(batch({"in.txt", "-", "--report"}));
    ASSERT_EQ(run.wait_exit(), ExitStatus::exit_code(0)) << run.err();
    EXPECT_TRUE(same_bytes(run.out(), filtered(input)));
    EXPECT_EQ(parse_report(run.err()),
              (std::vector<ReportLine>{expected_report("in.txt", "-", input)}));
  }
}

// A failed copy: status 1 and the reason; the counts are those of the input
// whose output reached the file, before the open nothing.
TEST_F(BatchReport, AFailedCopyReportsHowFarItCame) {
  constexpr std::size_t limit = 100000;
  const std::string input = text_input(1u << 20);
  write_file("in.txt", input);
  DetachedOptions options = batch({"--report", "in.txt", "out.txt"});
  options.file_size_limit = limit;
  DetachedRun run(options);
  ASSERT_EQ(run.wait_exit(), ExitStatus::exit_code(1));

  // The input bytes whose whole output fits in the limit.
  std::size_t taken = 0;
  for (std::size_t out = 0; taken < input.size(); ++taken) {
    const std::size_t more = input[taken] == '\x1a' ? 0 : input[taken] == '\x0c' ? 2 : 1;
    if (out + more > limit) break;
    out += more;
  }
  ReportLine expected = expected_report("in.txt", "out.txt", input.substr(0, taken));
  expected["status"] = "1";
  expected["bytes_written"] = std::to_string(limit);
  expected["error"] = "File too large";
  EXPECT_EQ(parse_report(run.out()), std::vector<ReportLine>{expected});

  DetachedRun missing(batch({"--report", "typo.txt", "out2.txt"}));
  ASSERT_EQ(missing.wait_exit(), ExitStatus::exit_code(1));
  ReportLine nothing = expected_report("typo.txt", "out2.txt", "");
  nothing["bytes_written"] = "0";
  nothing["status"] = "1";
  nothing["error"] = "No such file or directory";
  EXPECT_EQ(parse_report(missing.out()), std::vector<ReportLine>{nothing});
}

// Names with quotes, backslashes, controls and bytes that are not UTF-8
// keep the line valid JSON; on standard error the controls are escaped.
TEST_F(BatchReport, AnyNameKeepsTheLineValidJson) {
  const std::string name = "a \"quoted\" \\ name\x01\tand \xff\xfe.txt";
  write_file(name, "x\r\n");
  DetachedRun run(batch({"--report", name, "out.txt"}));
  ASSERT_EQ(run.wait_exit(), ExitStatus::exit_code(0)) << run.err();
  const std::vector<ReportLine> lines = parse_report(run.out());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("input"), "a \"quoted\" \\ name\x01\tand \xef\xbf\xbd\xef\xbf\xbd.txt");

  DetachedRun refused(batch({"--report", name + "/missing", "out.txt"}));
  ASSERT_EQ(refused.wait_exit(), ExitStatus::exit_code(1));
  EXPECT_EQ(refused.err(),
            "nublo: a \"quoted\" \\\\ name\\x01\\x09and \\xff\\xfe.txt/missing: Not a directory\n");
  EXPECT_EQ(parse_report(refused.out()).size(), 1u);
}

// Three hundred inputs into a directory in one run, each exact; one that
// fails is reported and the rest go on; a report line for each.
TEST_F(BatchReport, ManyInputsGoIntoATargetDirectory) {
  fs::create_directory(path("src"));
  fs::create_directory(path("clean"));
  std::vector<std::string> args = {"--report", "-t", "clean"};
  std::vector<std::string> inputs;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "src/document-" + std::to_string(1000 + i) + ".txt";
    inputs.push_back(text_input(2000 + static_cast<std::size_t>(i) * 61, i));
    write_file(name, inputs.back());
    args.push_back(name);
    if (i == 150) args.push_back("src/missing.txt");
  }
  DetachedRun run(batch(args));
  const auto status = run.wait_exit(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exit_code(1));
  EXPECT_EQ(run.err(), "nublo: src/missing.txt: No such file or directory\n");
  const std::vector<ReportLine> lines = parse_report(run.out());
  ASSERT_EQ(lines.size(), 301u);
  for (int i = 0; i < 300; ++i) {
    const std::string name = "document-" + std::to_string(1000 + i) + ".txt";
    SCOPED_TRACE(name);
    EXPECT_TRUE(same_bytes(read_file("clean/" + name), filtered(inputs[i])));
    EXPECT_EQ(lines[i < 151 ? i : i + 1],
              expected_report("src/" + name, "clean/" + name, inputs[i]));
  }
  EXPECT_EQ(lines[151].at("error"), "No such file or directory");
  EXPECT_FALSE(file_exists("clean/missing.txt"));
}

// A target that is not a directory stops the run before anything is
// copied.
TEST_F(BatchReport, ATargetThatIsNoDirectoryCopiesNothing) {
  write_file("in.txt", "AB\r\n");
  write_file("plain.txt", "");
  const std::pair<std::string, std::string> cases[] = {
      {"nodir", "nublo: nodir: No such file or directory\n"},
      {"plain.txt", "nublo: plain.txt: Not a directory\n"}};
  const auto before = contents();
  for (const auto& [target, line] : cases) {
    DetachedRun run(batch({"-t", target, "in.txt"}));
    EXPECT_EQ(run.wait_exit(), ExitStatus::exit_code(1));
    EXPECT_EQ(run.err(), line);
    EXPECT_EQ(contents(), before);
  }
}

// Where the first byte of the stream on `fd` differs from zeros with the
// bytes of `non_zero` at their places; -1 when none does. The stream's
// length goes to `length`.
off_t first_difference(int fd, const std::map<off_t, char>& non_zero, off_t& length) {
  const std::vector<char> zeros(1 << 20);
  std::vector<char> block(zeros.size());
  length = 0;
  ssize_t n;
  while ((n = ::read(fd, block.data(), block.size())) > 0) {
    const auto first = non_zero.lower_bound(length);
    const bool plain = first == non_zero.end() || first->first >= length + n;
    if (!plain || std::memcmp(block.data(), zeros.data(), static_cast<std::size_t>(n)) != 0) {
      for (ssize_t i = 0; i < n; ++i) {
        const auto known = non_zero.find(length + i);
        if (block[static_cast<std::size_t>(i)] != (known == non_zero.end() ? '\0' : known->second))
          return length + i;
      }
    }
    length += n;
  }
  return -1;
}

// An input past 2^31 bytes (sparse, a few text bytes beyond that) copies
// every byte, its counts exact. The output is a pipe, read and checked as it
// comes, so that no 2 GiB is written to the disk.
TEST_F(BatchReport, AnInputOfAnySizeCopiesEveryByte) {
  const off_t size = (22LL << 30) / 10;  // 2.2 GiB
  const off_t text_at = (1LL << 31) + 1000;
  const std::string text = "a\r\n\x0c\x1a\rz";
  {
    const int fd = ::open(path("big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), text_at), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  ASSERT_EQ(::mkfifo(path("out.pipe").c_str(), 0600), 0);
  off_t length = 0;
  off_t wrong_at = 0;  // not -1 until the reader has checked it all
  std::thread reader([&] {
    const int fd = ::open(path("out.pipe").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // fewer turns of the two ends
    // Zeros, the output of the text at its place, the final line end.
    std::map<off_t, char> non_zero;
    const std::string text_out = "a\r\n\r\n\rz";
    for (std::size_t i = 0; i < text_out.size(); ++i)
      non_zero[text_at + static_cast<off_t>(i)] = text_out[i];
    non_zero[size] = '\r';
    non_zero[size + 1] = '\n';
    wrong_at = first_difference(fd, non_zero, length);
    ::close(fd);
  });
  DetachedRun run(batch({"--report", "big.bin", "out.pipe"}));
  const auto status = run.wait_exit(300s);
  reader.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
  EXPECT_EQ(length, size + 2);
  EXPECT_EQ(wrong_at, -1) << "the output differs at byte " << wrong_at;
  const std::vector<ReportLine> lines = parse_report(run.out());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("bytes_read"), std::to_string(size));
  EXPECT_EQ(lines[0].at("bytes_written"), std::to_string(size + 2));
  EXPECT_EQ(lines[0].at("lines_copied"), "2");
  EXPECT_EQ(lines[0].at("eof_marks_removed"), "1");
  EXPECT_EQ(lines[0].at("form_feeds_removed"), "1");
}

}  // namespace
}  // namespace nublo::e2e
