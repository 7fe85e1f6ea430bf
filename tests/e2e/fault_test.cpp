// Faults: a full disk at many points, device errors on the output and the
// input, the terminal going away, runs that share a file, and failures while
// the files are closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The places of the run's calls, as the report prints them after "1F3A:".
constexpr std::uint16_t site_ff_write = 0x016B;
constexpr std::uint16_t site_byte_write = 0x01A2;
constexpr std::uint16_t site_final_line_end = 0x01E4;
constexpr std::uint16_t site_close = 0x01EF;
constexpr std::uint16_t site_end_close = 0x021B;

constexpr std::string_view wait_prompt = "Hit any key to return to system";

// The one-line report of a failure with `text` at `site`.
std::string report_line(std::string_view text, std::uint16_t site) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out(text);
  out += " in line 0 of module NUBLO    at address 1F3A:";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(site >> shift) & 0xF];
  return out;
}

bool wait_for_row(PtySession& s, std::string_view prefix) {
  return s.wait_for([&](const PtySession& p) { return row_starting(p, prefix) != 0; });
}

// `actual` is the start of `expected`, nothing more.
::testing::AssertionResult is_prefix(const std::string& actual, const std::string& expected) {
  if (actual.size() <= expected.size() && expected.compare(0, actual.size(), actual) == 0)
    return ::testing::AssertionSuccess();
  return same_bytes(actual, expected.substr(0, actual.size()));
}

// Where text appended to a file of these bytes starts: at the first
// end-of-file mark in its last 128 bytes, else at its end.
std::size_t append_start(std::string_view file) {
  const std::size_t from = file.size() > 128 ? file.size() - 128 : 0;
  const std::size_t mark = file.find('\x1a', from);
  return mark == std::string_view::npos ? file.size() : mark;
}

// A run appending the filtered `input` at `start` under a file-size limit:
// the text goes out in writes of 512 bytes and the rest at the close; the
// first write that passes the limit writes what fits and fails with 61 at
// the call whose byte found the buffer full.
struct LimitedRun {
  std::size_t written = 0;            // bytes of the filtered text in the file
  std::optional<std::uint16_t> site;  // the failing call, when one failed
  std::size_t handled = 0;            // input bytes handled before the failing one
};

LimitedRun run_under_limit(std::string_view input, std::size_t start, std::size_t limit) {
  constexpr std::size_t buffer_size = 512;
  LimitedRun run;
  std::size_t fill = 0;
  std::size_t offset = start;
  const auto write_out = [&] {
    const std::size_t fits = limit > offset ? std::min(fill, limit - offset) : 0;
    const bool whole = fits == fill;
    run.written += fits;
    offset += fits;
    fill = 0;
    return whole;
  };
  const auto put = [&](std::uint16_t site) {
    if (fill == buffer_size && !write_out()) {
      run.site = site;
      return false;
    }
    ++fill;
    return true;
  };
  for (const char byte : input) {
    if (byte != 26) {
      const bool ok = byte == 12 ? put(site_ff_write) && put(site_ff_write) : put(site_byte_write);
      if (!ok) return run;
    }
    ++run.handled;
  }
  if (!put(site_final_line_end) || !put(site_final_line_end)) return run;
  if (!write_out()) run.site = site_close;
  return run;
}

// The file after `written` bytes of `text` went over `old` from `start`:
// nothing before or after them changes, and the file is never shortened.
std::string overwritten(const std::string& old, std::size_t start, std::string_view text) {
  std::string file = old.substr(0, start);
  file += text;
  if (file.size() < old.size()) file += old.substr(file.size());
  return file;
}

// The counters on the screen after a failure that came once `handled`
// bytes were handled are theirs; the report stands on the row after the
// cursor, which the last byte's redraw left at the start of the row after
// its counter's: after an ordinary byte, the form feeds' row.
void expect_counts_and_report_row(const PtySession& s, std::string_view handled, int report) {
  const auto count = [&](char byte) {
    return std::to_string(std::count(handled.begin(), handled.end(), byte));
  };
  const std::pair<int, std::string> counters[] = {
      {15, "Lines Copied:  " + count('\r')},
      {16, "End-of-File marks removed:  " + count('\x1a')},
      {17, "Form Feeds removed:  " + count('\x0c')},
  };
  // A report on a counter's row writes over it.
  for (const auto& [row, text] : counters) {
    if (row != report) {
      EXPECT_EQ(s.row_text(row), std::string(26, ' ') + text) << s.dump();
    }
  }
  if (handled.empty()) return;
  const int counter_row = handled.back() == 12 ? 17 : handled.back() == 26 ? 16 : 15;
  EXPECT_EQ(report, counter_row + 2) << "after byte " << int(handled.back()) << ": " << s.dump();
}

// An old output of `length` bytes of text with end-of-file marks at `marks`.
std::string old_output(std::size_t length, std::vector<std::size_t> marks) {
  std::string file;
  for (int i = 0; file.size() < length; ++i) file += "old line " + std::to_string(i) + "\r\n";
  file.resize(length);
  for (const std::size_t mark : marks) file[mark] = '\x1a';
  return file;
}

bool wait_until_locked(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + default_timeout;
  while (!locked(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(500);
  }
  return true;
}

// Standard output into a pipe that the test holds unread: the counts that a
// run with redirected output writes for every byte fill it within the first
// few thousand bytes of the copy, and the run waits there, in the middle of
// its copy, until drain() reads the pipe to its end.
class HeldOutput {
 public:
  HeldOutput() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  }
  ~HeldOutput() {
    close_writer();
    if (reader_.joinable()) reader_.join();
    ::close(fds_[0]);
  }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  int writer() const { return fds_[1]; }
  // Once the run holds its own copy of the writing end.
  void close_writer() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // No room left for a write of PIPE_BUF bytes: the run waits for room.
  bool wait_until_full() const {
    const int capacity = ::fcntl(fds_[0], F_GETPIPE_SZ);
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int held = 0;
      if (::ioctl(fds_[0], FIONREAD, &held) == 0 && held > capacity - PIPE_BUF) return true;
      ::usleep(1000);
    }
    return false;
  }
  // Reads the pipe on another thread until the run closes it.
  void drain() {
    reader_ = std::thread([fd = fds_[0]] {
      char buffer[65536];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
};

class Fault : public E2eTest {
 protected:
  // The run copying in.txt to out.txt with its standard output on `held`,
  // which nobody reads until the test says so: the run soon waits there,
  // mid-copy.
  PtySession start_held(HeldOutput& held) {
    PtyOptions options = nublo_options({"in.txt", "out.txt"});
    options.stdout_fd = held.writer();
    PtySession s(options);
    held.close_writer();
    return s;
  }

  // Answers the wait after an abnormal end and returns how the run ended.
  std::optional<ExitStatus> answer_the_wait(PtySession& s) {
    if (!wait_for_row(s, wait_prompt)) return std::nullopt;
    s.send("x");
    return s.wait_exit();
  }
};

// ---------------------------------------------------------------------------
// The disk fills at many points.

struct DiskFullCase {
  const char* name;
  std::size_t limit;
  std::string old;  // the output's bytes before the run; empty: a new output
};

void PrintTo(const DiskFullCase& c, std::ostream* out) { *out << c.name; }

class DiskFull : public Fault, public ::testing::WithParamInterface<DiskFullCase> {};

// The report for 61 names the call that met the full disk, the wait follows,
// and the file holds exactly the bytes that fitted; nothing after them
// changed. With an old output the limit counts its bytes too.
TEST_P(DiskFull, ReportsWaitsAndKeepsWhatFitted) {
  const DiskFullCase& c = GetParam();
  // Long enough for the copy's third block: the limits past the first meet a
  // batch written while the next block was copied.
  const std::string input = text_input(1400000);
  write_file("in.txt", input);
  if (!c.old.empty()) write_file("out.txt", c.old);
  const std::size_t start = append_start(c.old);
  const LimitedRun expected = run_under_limit(input, start, c.limit);
  ASSERT_TRUE(expected.site) << "the input must be too long for the limit";

  PtyOptions options = nublo_options({"in.txt", "out.txt"});
  options.file_size_limit = c.limit;
  PtySession s(options);
  ASSERT_TRUE(wait_for_row(s, wait_prompt)) << s.dump();
  const int report = row_starting(s, "Disk full");
  ASSERT_NE(report, 0) << s.dump();
  EXPECT_EQ(s.row_text(report), report_line("Disk full", *expected.site)) << s.dump();
  EXPECT_EQ(s.row_text(report + 1), "");
  EXPECT_EQ(row_starting(s, wait_prompt), report + 2);
  expect_counts_and_report_row(s, std::string_view(input).substr(0, expected.handled), report);
  EXPECT_FALSE(s.exit_status());
  s.send("x");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1)) << s.dump();
  const std::string text = filtered(input).substr(0, expected.written);
  EXPECT_TRUE(same_bytes(read_file("out.txt"), overwritten(c.old, start, text)));
}

// 300 bytes, marks at 200 and 290: writing starts at 200. 4150 bytes,
// marks at 4050 and 4100: writing starts at 4050, and under a limit of 4096
// the old bytes from 4096 on, the second mark among them, stay.
const std::string short_old = old_output(300, {200, 290});
const std::string long_old = old_output(4150, {4050, 4100});

INSTANTIATE_TEST_SUITE_P(
    Limits, DiskFull,
    ::testing::Values(
        DiskFullCase{"new_0", 0, ""}, DiskFullCase{"new_1", 1, ""},
        DiskFullCase{"new_511", 511, ""}, DiskFullCase{"new_512", 512, ""},
        DiskFullCase{"new_513", 513, ""}, DiskFullCase{"new_4096", 4096, ""},
        DiskFullCase{"new_100000", 100000, ""}, DiskFullCase{"new_700001", 700001, ""},
        DiskFullCase{"new_1048576", 1048576, ""}, DiskFullCase{"new_1300000", 1300000, ""},
        DiskFullCase{"old300_0", 0, short_old}, DiskFullCase{"old300_1", 1, short_old},
        DiskFullCase{"old300_511", 511, short_old}, DiskFullCase{"old300_512", 512, short_old},
        DiskFullCase{"old300_513", 513, short_old}, DiskFullCase{"old300_4096", 4096, short_old},
        DiskFullCase{"old300_100000", 100000, short_old},
        DiskFullCase{"old4150_4096", 4096, long_old},
        DiskFullCase{"old4150_100000", 100000, long_old},
        DiskFullCase{"old4150_900000", 900000, long_old}),
    [](const ::testing::TestParamInfo<DiskFullCase>& info) {
      return std::string(info.param.name);
    });

// The put that fails is the byte right after a form feed of the copy's
// second batch, its line end the last bytes of a 512-byte piece: the
// counters are those of the bytes up to the form feed, and the report
// stands below the form feeds' count, where the form feed's redraw left the
// cursor.
TEST_F(Fault, DiskFullRightAfterAFormFeed) {
  std::string input = text_input(1400000);
  // The line before a form feed made longer, so that the form feed's LF is
  // the last byte of a piece.
  const std::size_t form_feed = input.find('\x0c', 800000);
  ASSERT_NE(form_feed, std::string::npos);
  const std::size_t cr_at = filtered(input.substr(0, form_feed)).size() - 2;
  const std::size_t longer_by = (510 + 512 - cr_at % 512) % 512;
  input.insert(form_feed, longer_by, 'p');
  const std::size_t limit = cr_at + longer_by + 1;
  ASSERT_EQ(limit % 512, 511u);
  const LimitedRun expected = run_under_limit(input, 0, limit);
  ASSERT_EQ(expected.site, site_byte_write);
  ASSERT_EQ(expected.handled, form_feed + longer_by + 1);
  write_file("in.txt", input);
  PtyOptions options = nublo_options({"in.txt", "out.txt"});
  options.file_size_limit = limit;
  PtySession s(options);
  ASSERT_TRUE(wait_for_row(s, wait_prompt)) << s.dump();
  const int report = row_starting(s, "Disk full");
  ASSERT_NE(report, 0) << s.dump();
  EXPECT_EQ(s.row_text(report), report_line("Disk full", site_byte_write)) << s.dump();
  expect_counts_and_report_row(s, std::string_view(input).substr(0, expected.handled), report);
  s.send("x");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1)) << s.dump();
  EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(input).substr(0, expected.written)));
}

// The buffer fills in the middle of a form feed's line end: the failure is
// that of the form feed's write, and its CR, which did not fit, is lost.
TEST_F(Fault, DiskFullMetByAFormFeed) {
  const std::string input = std::string(511, 'x') + "\x0c" + std::string(1000, 'y');
  write_file("in.txt", input);
  ASSERT_EQ(run_under_limit(input, 0, 511).site, site_ff_write);
  PtyOptions options = nublo_options({"in.txt", "out.txt"});
  options.file_size_limit = 511;
  PtySession s(options);
  ASSERT_TRUE(wait_for_row(s, wait_prompt)) << s.dump();
  EXPECT_NE(row_starting(s, report_line("Disk full", site_ff_write)), 0) << s.dump();
  s.send("x");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1));
  EXPECT_EQ(read_file("out.txt"), std::string(511, 'x'));
}

// The last bytes, written out at the close, meet the limit: one byte short
// fails there with 61; a limit of exactly the text's length is no fault.
TEST_F(Fault, LimitMetByTheLastBytesAtTheClose) {
  const std::string input = text_input(1500);
  write_file("in.txt", input);
  const std::string text = filtered(input);
  ASSERT_NE(text.size() % 512, 0u);
  {
    PtyOptions options = nublo_options({"in.txt", "out.txt"});
    options.file_size_limit = text.size() - 1;
    ASSERT_EQ(run_under_limit(input, 0, text.size() - 1).site, site_close);
    PtySession s(options);
    ASSERT_TRUE(wait_for_row(s, wait_prompt)) << s.dump();
    EXPECT_NE(row_starting(s, report_line("Disk full", site_close)), 0) << s.dump();
    s.send("x");
    EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1));
    EXPECT_TRUE(same_bytes(read_file("out.txt"), text.substr(0, text.size() - 1)));
  }
  fs::remove(path("out.txt"));
  {
    PtyOptions options = nublo_options({"in.txt", "out.txt"});
    options.file_size_limit = text.size();
    PtySession s(options);
    EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
    EXPECT_TRUE(same_bytes(read_file("out.txt"), text));
  }
}

// ---------------------------------------------------------------------------
// Failures while end_run closes the files.

// Standard input used up at the first poll ends the run at once; the end
// sequence's close then meets the full disk: reported on the console, no
// wait (standard input is not the console), status 1.
TEST_F(Fault, FailureWhileTheEndClosesAfterStandardInputIsUsedUp) {
  write_file("in.txt", "XYZ");
  write_file("keys.txt", "");
  const int keys = ::open(path("keys.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(keys, 0);
  PtyOptions options = nublo_options({"in.txt", "out.txt"});
  options.stdin_fd = keys;
  options.file_size_limit = 0;
  PtySession s(options);
  const auto status = s.wait_exit();
  ::close(keys);
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(1));
  EXPECT_NE(row_starting(s, report_line("Disk full", site_end_close)), 0) << s.dump();
  EXPECT_EQ(s.raw_output().find("Hit any key"), std::string::npos);
  EXPECT_EQ(read_file("out.txt"), "");
}

// A signal ends a run whose byte still waits for the output, and the close
// then meets the full disk: the report is shown, but the run ends by the
// signal at once, with no wait for a key, as every end a signal asks for.
TEST_F(Fault, FailureWhileTheEndClosesAfterASignal) {
  FeedPipe feed(path("in.pipe"));
  PtyOptions options = nublo_options({"in.pipe", "out.txt"});
  options.file_size_limit = 0;
  PtySession s(options);
  feed.open_writer();
  feed.send("\r");  // the first byte, handled alone; then the run waits for more
  ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:  1")) << s.dump();
  s.signal(SIGTERM);
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << "still running after SIGTERM: " << s.dump();
  EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
  EXPECT_NE(row_starting(s, report_line("Disk full", site_end_close)), 0) << s.dump();
  EXPECT_EQ(s.raw_output().find("Hit any key"), std::string::npos);
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
  EXPECT_EQ(read_file("out.txt"), "");
}

// ---------------------------------------------------------------------------
// Device errors.

// /dev/full refuses every write: the output found through a link named
// out.txt, or named "full" in /dev as the working directory, fails with 57
// at the first byte; the wait follows and nothing else happens.
TEST_F(Fault, DeviceErrorOnTheOutput) {
  write_file("in.txt", "AB\r\n");
  fs::create_symlink("/dev/full", path("out.txt"));
  for (const bool in_dev : {false, true}) {
    SCOPED_TRACE(in_dev ? "named FULL in /dev" : "a link to /dev/full");
    PtyOptions options = in_dev ? nublo_options({path("in.txt").string(), "full"})
                                : nublo_options({"in.txt", "out.txt"});
    if (in_dev) options.working_directory = "/dev";
    PtySession s(options);
    ASSERT_TRUE(wait_for_row(s, wait_prompt)) << s.dump();
    EXPECT_NE(row_starting(s, report_line("Device I/O error", site_byte_write)), 0) << s.dump();
    s.send("x");
    EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1));
    EXPECT_EQ(s.text_at(15, 41, 3), " 0 ") << s.dump();
  }
  EXPECT_EQ(read_file("in.txt"), "AB\r\n");
}

// A directory is no file, as the input or as the output: the open fails
// under the trap, "Unable to open " and the name, status 1.
TEST_F(Fault, DirectoryAsInputOrOutput) {
  write_file("in.txt", "AB\r\n");
  fs::create_directory(path("sub"));
  for (const auto& [args, shown] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"sub", "out.txt"}, "SUB"}, {{"in.txt", "sub"}, "SUB"}}) {
    PtySession s = start_nublo(args);
    EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1)) << s.dump();
    EXPECT_EQ(s.row_text(13), "Unable to open " + shown) << s.dump();
  }
  EXPECT_FALSE(file_exists("out.txt"));
  EXPECT_TRUE(fs::is_empty(path("sub")));
}

// The input is cut short while it is copied (the run waits on its held
// standard output a few thousand bytes into the copy): far ahead of the
// copy (an odd length on no block boundary), and just ahead of it, inside
// the block already read ahead. The copy ends at an empty read with the
// final line end; the bytes of the block read before the cut still come,
// and none that was never in the file does.
TEST_F(Fault, InputTruncatedDuringTheCopy) {
  // The input is read ahead in blocks of this size.
  constexpr std::size_t read_ahead = 512u << 10;
  const std::string input = text_input(4u << 20);
  for (const std::size_t cut : {std::size_t{(1u << 20) + 12345}, std::size_t{50000}}) {
    write_file("in.txt", input);
    std::remove(path("out.txt").c_str());
    HeldOutput held;
    PtySession s = start_held(held);
    ASSERT_TRUE(held.wait_until_full()) << s.dump();
    // What has reached the file is within 512 bytes of where the copy waits.
    ASSERT_LT(fs::file_size(path("out.txt")) + 1024, cut) << "the copy waits beyond the cut";
    fs::resize_file(path("in.txt"), cut);
    held.drain();
    EXPECT_EQ(s.wait_exit(60s), ExitStatus::exit_code(0)) << s.dump();
    const std::string out = read_file("out.txt");
    ASSERT_GE(out.size(), 2u) << "cut " << cut;
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << "cut " << cut;
    const std::string body = out.substr(0, out.size() - 2);
    EXPECT_TRUE(is_prefix(body, filtered(input))) << "cut " << cut;
    EXPECT_GE(body.size() + 2, filtered(input.substr(0, cut)).size()) << "cut " << cut;
    EXPECT_LE(body.size() + 2, filtered(input.substr(0, cut + read_ahead)).size()) << "cut " << cut;
  }
}

// The input is removed while it is copied (the run waits on its held
// standard output): the open file still has every byte, and all of them are
// copied.
TEST_F(Fault, InputRemovedDuringTheCopy) {
  const std::string input = text_input(2u << 20);
  write_file("in.txt", input);
  HeldOutput held;
  PtySession s = start_held(held);
  ASSERT_TRUE(held.wait_until_full()) << s.dump();
  fs::remove(path("in.txt"));
  held.drain();
  EXPECT_EQ(s.wait_exit(60s), ExitStatus::exit_code(0)) << s.dump();
  EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(input)));
}

// ---------------------------------------------------------------------------
// The terminal goes away.

// How a run may end when its terminal hangs up: by the hang-up's signal,
// or, when it saw the terminal's end first, by the failure that a prompt
// without keys meets.
::testing::AssertionResult ended_by_hangup(const std::optional<ExitStatus>& status) {
  if (!status) return ::testing::AssertionFailure() << "still running";
  if (*status == ExitStatus::killed_by(SIGHUP) || *status == ExitStatus::exit_code(1))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe(*status);
}

// During the copy, which waits for more of a piped input: the run ends
// within seconds, by the hang-up, and the output holds exactly the bytes
// handled, without the final line end.
TEST_F(Fault, TerminalGoneDuringTheCopy) {
  const std::string sent = text_input(200000);
  FeedPipe feed(path("in.txt"));
  PtySession s = start_nublo({"in.txt", "out.txt"});
  feed.open_writer();
  ASSERT_EQ(feed.send(sent), sent.size());
  ASSERT_TRUE(s.wait_for_text(15, 42, lines_copied_text(sent) + " ")) << s.dump();
  s.close_master();
  const auto status = s.wait_exit(5s);
  ASSERT_TRUE(status) << "the run goes on after its terminal went away";
  EXPECT_EQ(*status, ExitStatus::killed_by(SIGHUP));
  std::string handled = filtered(sent);
  handled.resize(handled.size() - 2);
  EXPECT_TRUE(same_bytes(read_file("out.txt"), handled));
}

// At a prompt, halfway through a name, and at the wait after a failure: the
// run ends within seconds and opens nothing it had not opened.
TEST_F(Fault, TerminalGoneWhileAKeyIsAwaited) {
  write_file("in.txt", "AB\r\n");
  {
    SCOPED_TRACE("input prompt");
    PtySession s = start_nublo({});
    ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
    s.close_master();
    EXPECT_TRUE(ended_by_hangup(s.wait_exit(5s)));
  }
  {
    SCOPED_TRACE("output prompt, part of a name typed");
    PtySession s = start_nublo({"in.txt"});
    ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
    s.send("ou");
    ASSERT_TRUE(s.wait_for_text(12, 42, "ou")) << s.dump();
    s.close_master();
    EXPECT_TRUE(ended_by_hangup(s.wait_exit(5s)));
  }
  EXPECT_FALSE(file_exists("out.txt"));
  EXPECT_FALSE(file_exists("ou"));
  {
    SCOPED_TRACE("the wait after a full disk");
    PtyOptions options = nublo_options({"in.txt", "out.txt"});
    options.file_size_limit = 0;
    PtySession s(options);
    ASSERT_TRUE(wait_for_row(s, wait_prompt)) << s.dump();
    s.close_master();
    EXPECT_TRUE(ended_by_hangup(s.wait_exit(5s)));
    EXPECT_EQ(read_file("out.txt"), "");
  }
  EXPECT_EQ(read_file("in.txt"), "AB\r\n");
}

// The first line of /proc/<pid>/<name>.
std::string proc_file(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether the process has ended (reaped, or a zombie), looked up without
// reading its terminal.
bool process_ended(pid_t pid) {
  const std::string line = proc_file(pid, "stat");
  if (line.empty()) return true;
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

// The terminal takes no more output (its window hangs, say) while a prompt
// waits: the key flood's drawing fills it and the run blocks writing. A
// terminating signal still ends the run within seconds, nobody reading the
// terminal, and the terminal's settings are put back.
TEST_F(Fault, SignalWhileTheTerminalTakesNoOutput) {
  write_file("in.txt", "AB\r\n");
  PtySession s = start_nublo({"in.txt"});
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  // Ctrl+T draws or blanks the bottom row, each time.
  s.send(std::string(3000, '\x14'));
  ::usleep(300000);
  ASSERT_FALSE(process_ended(s.pid()));
  s.signal(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!process_ended(s.pid()) && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
  EXPECT_TRUE(process_ended(s.pid()))
      << "the run goes on after SIGTERM, waiting in " << proc_file(s.pid(), "wchan") << "; stat "
      << proc_file(s.pid(), "stat");
  EXPECT_EQ(s.wait_exit(), ExitStatus::killed_by(SIGTERM));
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

// Standard output is a pipe that nobody reads: the counts of the copy fill
// it and the run blocks writing. A terminating signal still ends the run
// within seconds, and the output file holds a prefix of the result.
TEST_F(Fault, SignalWhileStandardOutputTakesNoOutput) {
  const std::string input = text_input(1u << 20);
  write_file("in.txt", input);
  HeldOutput held;
  PtySession s = start_held(held);
  ASSERT_TRUE(held.wait_until_full()) << s.dump();
  ASSERT_FALSE(process_ended(s.pid()));
  s.signal(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!process_ended(s.pid()) && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
  EXPECT_TRUE(process_ended(s.pid()))
      << "the run goes on after SIGTERM, waiting in " << proc_file(s.pid(), "wchan");
  held.drain();
  EXPECT_EQ(s.wait_exit(), ExitStatus::killed_by(SIGTERM));
  EXPECT_TRUE(is_prefix(read_file("out.txt"), filtered(input)));
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

// ---------------------------------------------------------------------------
// Runs that share a file.

struct SharedFileCase {
  const char* name;
  std::vector<std::string> second;  // the second run's names, in upper case
  std::string refused;              // the name the second run cannot open; empty: none
};

void PrintTo(const SharedFileCase& c, std::ostream* out) { *out << c.name; }

class SharedFile : public Fault, public ::testing::WithParamInterface<SharedFileCase> {};

// A first run copies IN.TXT into OUT.TXT and is held at its first key poll
// (standard input is a pipe nobody writes to yet). A second run starts
// meanwhile: it may read what the first reads, but may not append to a file
// the first reads or appends to, nor read the file the first appends to.
// Refused, it shows "Unable to open " and the name; no file loses a byte.
TEST_P(SharedFile, SecondRunMeetsTheFirstRunsLocks) {
  const SharedFileCase& c = GetParam();
  write_file("in.txt", "Hello\r\n");
  write_file("other.txt", "other\r\n");
  int keys[2];
  ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
  PtyOptions first_options = nublo_options({"in.txt", "out.txt"});
  first_options.stdin_fd = keys[0];
  PtySession first(first_options);
  ::close(keys[0]);
  ASSERT_TRUE(wait_until_locked(path("out.txt"))) << first.dump();

  PtySession second = start_nublo(c.second);
  const auto status = second.wait_exit();
  ASSERT_TRUE(status) << second.dump();
  if (c.refused.empty()) {
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << second.dump();
  } else {
    EXPECT_EQ(*status, ExitStatus::exit_code(1));
    EXPECT_EQ(second.row_text(13), "Unable to open " + c.refused) << second.dump();
  }

  // A key for the first run: it stops after its first byte.
  ASSERT_EQ(::write(keys[1], "k", 1), 1);
  ::close(keys[1]);
  EXPECT_EQ(first.wait_exit(), ExitStatus::exit_code(2)) << first.dump();
  EXPECT_EQ(read_file("out.txt"), "H\r\n");
  EXPECT_EQ(read_file("in.txt"), "Hello\r\n");
  EXPECT_EQ(read_file("other.txt"), "other\r\n");
  if (c.refused.empty()) {
    EXPECT_EQ(read_file("copy.txt"), filtered("Hello\r\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SharedFile,
    ::testing::Values(SharedFileCase{"AppendsToTheSameOutput", {"other.txt", "out.txt"}, "OUT.TXT"},
                      SharedFileCase{"AppendsToTheFirstsInput", {"other.txt", "in.txt"}, "IN.TXT"},
                      SharedFileCase{"ReadsTheFirstsOutput", {"out.txt", "copy.txt"}, "OUT.TXT"},
                      SharedFileCase{"ReadsTheSameInput", {"in.txt", "copy.txt"}, ""}),
    [](const ::testing::TestParamInfo<SharedFileCase>& info) {
      return std::string(info.param.name);
    });

// The output is the input under another name: a hard link, a symbolic link,
// a path through a linked directory, or through /proc. The open is refused
// as already open; neither name's file changes.
TEST_F(Fault, OutputIsTheInputUnderAnotherName) {
  const std::string input = "Hello\r\n\x1a";
  write_file("in.txt", input);
  fs::create_hard_link(path("in.txt"), path("hard.txt"));
  fs::create_symlink("in.txt", path("soft.txt"));
  fs::create_directory_symlink(".", path("here"));
  const std::string through_proc = "/proc/self/cwd/in.txt";
  for (const std::string& alias : {std::string("hard.txt"), std::string("soft.txt"),
                                   std::string("here/in.txt"), through_proc}) {
    SCOPED_TRACE(alias);
    PtySession s = start_nublo({"in.txt", alias});
    EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1)) << s.dump();
    std::string shown = alias;
    for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(s.row_text(13), "Unable to open " + shown) << s.dump();
    EXPECT_EQ(read_file("in.txt"), input);
  }
  EXPECT_EQ(read_file("hard.txt"), input);
}

}  // namespace
}  // namespace nublo::e2e
