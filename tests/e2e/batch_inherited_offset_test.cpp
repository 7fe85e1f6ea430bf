// A file a batch run inherits as standard input or output is used at the
// offset the caller left it, and left after what the run read or wrote, as
// cat leaves it: by the copy on one thread and by its helper threads alike,
// however the copy ends, so that the programs of a script after it go on
// where it stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "forced_helpers.h"

namespace nublo::e2e {
namespace {

// Large enough for the helpers (2 MiB and more), and a few blocks of 512 KiB.
constexpr std::size_t large = 3u << 20;
constexpr std::size_t block = 512u << 10;

class BatchInheritedOffset : public BatchTest {
 protected:
  // The file opened as `flags` say, at `offset`; the test closes it.
  int open_at(std::string_view name, int flags, off_t offset) const {
    const int fd = ::open(path(name).c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    EXPECT_EQ(::lseek(fd, offset, SEEK_SET), offset);
    return fd;
  }
};

std::int64_t offset_of(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

// `nublo --batch - out` after a program that read the first 5 bytes of the
// file on standard input: the text from byte 5 on, and the file left at its
// end for the next program. So with a small input and a large one, with the
// helpers forced on and off.
TEST_F(BatchInheritedOffset, StandardInputIsReadFromWhereTheCallerLeftIt) {
  for (const std::size_t size : {std::size_t{1000}, large}) {
    const std::string input = text_input(size, 3);
    write_file("in.txt", input);
    for (const bool helpers : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, helpers " + (helpers ? "on" : "off"));
      std::filesystem::remove(path("out.txt"));
      std::filesystem::remove(path("calls.log"));
      const int in = open_at("in.txt", O_RDONLY, 5);
      DetachedOptions options = batch({"--report", "-", "out.txt"});
      options.stdin_fd = in;
      force_helpers(options, helpers, path("calls.log"));
      const BatchEnd ended = run_to_end(options);
      EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
      EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(input.substr(5))));
      EXPECT_EQ(offset_of(in), static_cast<std::int64_t>(size)) << "the input not left at its end";
      ::close(in);
      const std::vector<ReportLine> report = parse_report(ended.out);
      ASSERT_EQ(report.size(), 1u);
      EXPECT_EQ(report[0].at("bytes_read"), std::to_string(size - 5));
      // The helpers read it when it was large, from byte 5.
      const std::vector<std::int64_t> reads = helper_read_offsets(path("calls.log"));
      if (helpers && size == large) {
        ASSERT_FALSE(reads.empty()) << "the helpers did not read";
        EXPECT_EQ(reads.front(), 5);
      } else {
        EXPECT_TRUE(reads.empty()) << "the helpers read " << reads.size() << " times";
      }
    }
  }
}

// The machine has no CPUs to spare any more once the helpers have read two
// blocks: the copy goes on alone from the second block, where the helpers
// stopped, counted from the offset the caller left, not from byte 0.
TEST_F(BatchInheritedOffset, TheCopyThatGoesOnAloneStartsWhereTheHelpersStopped) {
  const std::string input = text_input(large, 4);
  write_file("in.txt", input);
  const int in = open_at("in.txt", O_RDONLY, 5);
  DetachedOptions options = batch({"-", "out.txt"});
  options.stdin_fd = in;
  force_helpers(options, true, path("calls.log"));
  options.env.push_back({"NUBLO_CPUS_FROM_PREAD", "2 1"});
  const BatchEnd ended = run_to_end(options);
  EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
  EXPECT_EQ(helper_read_offsets(path("calls.log")),
            (std::vector<std::int64_t>{5, 5 + static_cast<std::int64_t>(block)}))
      << "the helpers did not stop after their second read";
  EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(input.substr(5))));
  EXPECT_EQ(offset_of(in), static_cast<std::int64_t>(large));
  ::close(in);
}

// A copy that fails, or that a signal ends, leaves standard input after the
// bytes it read (those whose output is in the file, as the report counts
// them), not after a block it read but did not write: a helper's read that
// fails, a file-size limit on the output, and a signal while a full pipe
// waits.
TEST_F(BatchInheritedOffset, AnEndedCopyLeavesStandardInputAfterTheBytesItRead) {
  const std::string input = text_input(large, 5);
  write_file("in.txt", input);
  {
    SCOPED_TRACE("a helper's read fails");
    std::filesystem::remove(path("out.txt"));
    const int in = open_at("in.txt", O_RDONLY, 5);
    DetachedOptions options = batch({"-", "out.txt"});
    options.stdin_fd = in;
    force_helpers(options, true, path("calls.log"));
    options.env.push_back({"NUBLO_PREAD_FAILS", "3 " + std::to_string(EIO)});
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    const std::string copied = filtered_without_end(input.substr(5, 2 * block));
    EXPECT_EQ(ended.err, "nublo: -: Input/output error (the output took " +
                             std::to_string(copied.size()) + " bytes)\n");
    EXPECT_TRUE(same_bytes(read_file("out.txt"), copied));
    EXPECT_EQ(offset_of(in), static_cast<std::int64_t>(5 + 2 * block));
    ::close(in);
  }
  {
    SCOPED_TRACE("the output reaches a file-size limit");
    std::filesystem::remove(path("out.txt"));
    const int in = open_at("in.txt", O_RDONLY, 5);
    DetachedOptions options = batch({"--report", "-", "out.txt"});
    options.stdin_fd = in;
    options.file_size_limit = 100000;
    force_helpers(options, false, path("calls.log"));
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err, "nublo: out.txt: File too large (the output took 100000 bytes)\n");
    const std::vector<ReportLine> report = parse_report(ended.out);
    ASSERT_EQ(report.size(), 1u);
    const std::size_t read = std::stoul(report[0].at("bytes_read"));
    EXPECT_TRUE(same_bytes(filtered_without_end(input.substr(5, read)), read_file("out.txt")));
    EXPECT_EQ(offset_of(in), static_cast<std::int64_t>(5 + read));
    ::close(in);
  }
  {
    SCOPED_TRACE("a signal while a full pipe waits");
    int full[2];
    ASSERT_EQ(::pipe2(full, O_CLOEXEC), 0);
    const int room = ::fcntl(full[1], F_GETPIPE_SZ);
    const int in = open_at("in.txt", O_RDONLY, 5);
    DetachedOptions options = batch({"--report", "-", "-"});
    options.stdin_fd = in;
    options.stdout_fd = full[1];
    DetachedRun run(options);
    EXPECT_TRUE(wait_until([&] {
      int held = 0;
      return ::ioctl(full[0], FIONREAD, &held) == 0 && held >= room;
    })) << "the run never filled the pipe";
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait_exit(), ExitStatus::killed_by(SIGTERM));
    ::close(full[1]);
    std::string taken(static_cast<std::size_t>(room) + 1, '\0');
    taken.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, ::read(full[0], taken.data(), taken.size()))));
    ::close(full[0]);
    const std::vector<ReportLine> report = parse_report(run.err());
    ASSERT_EQ(report.size(), 1u) << run.err();
    const std::size_t read = std::stoul(report[0].at("bytes_read"));
    EXPECT_GT(read, 0u);
    EXPECT_LT(read, block);
    EXPECT_TRUE(same_bytes(taken, filtered_without_end(input.substr(5, read))));
    EXPECT_EQ(offset_of(in), static_cast<std::int64_t>(5 + read));
    ::close(in);
  }
}

// Standard output that is a file is written at its offset and left after
// the text, with the helpers and without them: `1<>old` at byte 7 writes
// over the old bytes from there and keeps those past the text.
TEST_F(BatchInheritedOffset, StandardOutputIsWrittenWhereTheCallerLeftIt) {
  for (const std::size_t size : {std::size_t{1000}, large}) {
    const std::string input = text_input(size, 6);
    write_file("in.txt", input);
    const std::string text = filtered(input);
    for (const bool helpers : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, helpers " + (helpers ? "on" : "off"));
      const std::string old(text.size() + 50, 'o');
      write_file("old.txt", old);
      const int out = open_at("old.txt", O_RDWR, 7);
      DetachedOptions options = batch({"in.txt", "-"});
      options.stdout_fd = out;
      force_helpers(options, helpers, path("calls.log"));
      const BatchEnd ended = run_to_end(options);
      EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
      EXPECT_TRUE(
          same_bytes(read_file("old.txt"), old.substr(0, 7) + text + old.substr(7 + text.size())));
      EXPECT_EQ(offset_of(out), static_cast<std::int64_t>(7 + text.size()));
      ::close(out);
    }
  }
}

// `(nublo --batch a -; nublo --batch b -) > out` and `>> out`: the second
// run goes on where the first left the descriptor they share, so both texts
// are there in order, the large one written by the helpers.
TEST_F(BatchInheritedOffset, TwoRunsInARowOnOneInheritedOutputLeaveBothTexts) {
  const std::string a = text_input(large, 7);
  const std::string b = text_input(3000, 8);
  write_file("a.txt", a);
  write_file("b.txt", b);
  for (const int flags : {O_WRONLY | O_TRUNC, O_WRONLY | O_APPEND}) {
    const bool appending = (flags & O_APPEND) != 0;
    SCOPED_TRACE(appending ? ">> out" : "> out");
    write_file("out.txt", "before\n");
    const int out = open_at("out.txt", flags, 0);
    for (const char* input : {"a.txt", "b.txt"}) {
      DetachedOptions options = batch({input, "-"});
      options.stdout_fd = out;
      force_helpers(options, true, path("calls.log"));
      const BatchEnd ended = run_to_end(options);
      EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << input << ": " << ended.err;
    }
    EXPECT_TRUE(same_bytes(read_file("out.txt"),
                           (appending ? "before\n" : "") + filtered(a) + filtered(b)));
    ::close(out);
  }
}

}  // namespace
}  // namespace nublo::e2e
