// The copy's step a block wide against the byte loop: on the same input, the
// same output file, the same screen, the same counters, and under a full
// disk the same failure at the same place with the same bytes in the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/run_failure.h"
#include "channels/channel_table.h"
#include "channels/input_reader.h"
#include "console/console.h"
#include "console_fakes.h"
#include "screen/copy_counters.h"
#include "screen/copy_loop.h"
#include "screen/run_sites.h"
#include "system/spare_cpus.h"

namespace nublo {
namespace {

namespace fs = std::filesystem;

// The widths of the copy's step: the byte loop's, and the block's of a run.
constexpr std::size_t byte_loop = 1;
constexpr std::size_t block_width = CopyLoop::block_width;

// What one copy leaves: the output, the screen, the counters, the failure.
struct CopyResult {
  std::string output;
  std::string screen;  // every cell, then the cursor
  std::int32_t lines = 0;
  std::int16_t eof_marks = 0;
  std::int16_t form_feeds = 0;
  bool reached_end = false;
  int failure_code = 0;
  int failure_offset = 0;

  std::string describe() const {
    return "lines " + std::to_string(lines) + " marks " + std::to_string(eof_marks) + " feeds " +
           std::to_string(form_feeds) + " end " + std::to_string(reached_end) + " failure " +
           std::to_string(failure_code) + "@" + std::to_string(failure_offset) + " output " +
           std::to_string(output.size()) + " bytes";
  }
};

class CopyEquivalence : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nbXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write(const fs::path& path, const std::string& bytes) const {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Runs the copy of `input` (appended to `existing`) in a child process,
  // under a file-size limit when one is given, and reports what it left.
  // With `through_pipe` the input is a named pipe, fed by another process
  // in pieces of its own sizes.
  CopyResult copy(const std::string& input, std::size_t width, long limit = -1,
                  const std::string& existing = {}, bool through_pipe = false) {
    const fs::path in = dir_ / "in.txt";
    const fs::path out = dir_ / "out.txt";
    fs::remove(in);
    pid_t feeder = -1;
    if (through_pipe) {
      EXPECT_EQ(mkfifo(in.c_str(), 0600), 0);
      feeder = fork();
      if (feeder == 0) {
        const int fd = ::open(in.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < input.size();) {
          const ssize_t n =
              ::write(fd, input.data() + at, std::min<std::size_t>(input.size() - at, 100000));
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        _exit(0);
      }
    } else {
      write(in, input);
    }
    fs::remove(out);
    if (!existing.empty()) write(out, existing);
    // The report comes back through a pipe, which no file-size limit holds.
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(report[0]);
      signal(SIGXFSZ, SIG_IGN);
      if (limit >= 0) {
        const rlimit l{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_FSIZE, &l);
      }
      const std::string text = report_text(run_copy(in, out, width));
      const bool sent =
          ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      _exit(sent ? 0 : 3);
    }
    close(report[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (feeder > 0) {
      // A copy that stopped early leaves the feeder waiting to write.
      kill(feeder, SIGKILL);
      waitpid(feeder, nullptr, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    CopyResult r = parse_report(text);
    r.output = read_all(out);
    return r;
  }

  CopyResult run_copy(const fs::path& in, const fs::path& out, std::size_t width) const {
    CopyResult r;
    Screen screen(80, 25);
    // No frame is ever due, so that batches are written while the next is
    // copied, as far as they can be.
    testing::FakeDisplay display;
    display.frames_due = false;
    testing::FakeKeys keys;
    Console console(screen, display, keys, ConsoleStreams{}, nullptr);
    ChannelTable channels;
    RunState state;
    // The helper threads whatever the machine's load, unless a test says.
    state.spare_cpus.fix(helpers_);
    channels.open_bytes(in.string(), 1);
    channels.open_append(out.string(), 2);
    try {
      r.reached_end = CopyLoop(state, console, channels, width).run();
      channels.close_all();
    } catch (const RunFailure& failure) {
      r.failure_code = failure.code;
      r.failure_offset = failure.site.offset;
      try {
        channels.close_all();
      } catch (const RunFailure&) {
      }
    }
    for (int row = 1; row <= screen.height(); ++row) r.screen += std::string(screen.row_text(row));
    r.screen +=
        "@" + std::to_string(screen.cursor_row()) + "," + std::to_string(screen.cursor_column());
    const CounterView counters = counter_view(state.filter.counts());
    r.lines = counters.lines_copied;
    r.eof_marks = counters.eof_marks_removed;
    r.form_feeds = counters.form_feeds_removed;
    return r;
  }

  static std::string report_text(const CopyResult& r) {
    std::ostringstream o;
    o << r.lines << ' ' << r.eof_marks << ' ' << r.form_feeds << ' ' << r.reached_end << ' '
      << r.failure_code << ' ' << r.failure_offset << '\n'
      << r.screen;
    return o.str();
  }
  static CopyResult parse_report(const std::string& text) {
    CopyResult r;
    std::istringstream i(text);
    i >> r.lines >> r.eof_marks >> r.form_feeds >> r.reached_end >> r.failure_code >>
        r.failure_offset;
    i.get();
    r.screen.assign(std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>());
    return r;
  }

  // What the byte loop left, which the step a block wide must have left too.
  CopyResult expect_same(const std::string& input, long limit = -1,
                         const std::string& existing = {}, bool through_pipe = false) {
    const CopyResult fast = copy(input, block_width, limit, existing, through_pipe);
    const CopyResult slow = copy(input, byte_loop, limit, existing, through_pipe);
    EXPECT_EQ(fast.output, slow.output) << "limit " << limit;
    EXPECT_EQ(fast.screen, slow.screen) << "limit " << limit;
    EXPECT_EQ(fast.describe(), slow.describe()) << "limit " << limit;
    return slow;
  }

  fs::path dir_;
  // Whether the copy reads ahead and writes on threads of its own.
  bool helpers_ = true;
};

std::string random_bytes(std::size_t size, unsigned seed, std::string_view alphabet = {}) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) {
    c = alphabet.empty() ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
  }
  return s;
}

std::string text_with_pages(std::size_t size) {
  std::string s;
  for (int line = 0; s.size() < size; ++line) {
    s += "line " + std::to_string(line) + " of some text\r\n";
    if (line % 60 == 59) s += '\f';
    if (line % 120 == 7) s += '\x1a';
  }
  return s;
}

// The bytes the output gets for `input`, before the final line end: a form
// feed is two, a mark none.
std::size_t output_size(std::string_view input) {
  std::size_t size = 0;
  for (const char byte : input) size += byte == '\f' ? 2 : byte == '\x1a' ? 0 : 1;
  return size;
}

// Turns letters just before `at` (never the byte right before it) into form
// feeds, a byte of output more each, until the output of the bytes before
// `at` is `residue` bytes past a multiple of 512, the size of the pieces
// whose write meets a full disk.
void align_output(std::string& input, std::size_t at, std::size_t residue) {
  std::size_t short_by = (residue + 512 - output_size(input.substr(0, at)) % 512) % 512;
  for (std::size_t i = at - 2; short_by > 0; --i) {
    if (std::isalpha(static_cast<unsigned char>(input[i])) != 0) {
      input[i] = '\f';
      --short_by;
    }
  }
}

TEST_F(CopyEquivalence, SameResultOnEveryMixOfBytes) {
  const std::string inputs[] = {
      "",
      "A",
      "\f",
      "\x1a",
      random_bytes(300000, 1),                               // every byte value
      random_bytes(3 * InputReader::block_size + 12345, 3),  // blocks crossed
      random_bytes(200000, 2,
                   "\r\n\f\x1a"
                   "ab"),                                 // the bytes that mean something, densely
      text_with_pages(400000) + std::string(40, '\x1a'),  // a file ending in marks
      std::string(65535, 'x') + std::string(4, '\x1a') + std::string(70000, '\r'),
  };
  for (const std::string& input : inputs) expect_same(input);
}

TEST_F(CopyEquivalence, SixteenBitCountersWrapTheSameWay) {
  const std::string input = std::string(32770, '\f') + "x" + std::string(32769, '\x1a');
  const CopyResult fast = copy(input, block_width);
  EXPECT_EQ(fast.form_feeds, -32766);
  EXPECT_EQ(fast.eof_marks, -32767);
  expect_same(input);
}

// A counter that the copy redraws at -10000 after one batch and at
// -500 after the next: the byte loop's redraws between them leave blanks
// where the longer number stood, and so must the jump.
TEST_F(CopyEquivalence, ACounterThatClimbsToAShorterNumberLeavesNoDigitBehind) {
  std::string input = "x" + std::string(65536 - 10000, '\x1a');
  input.resize(1 + CopyLoop::batch_input, 'a');
  input += std::string(9500, '\x1a');
  const CopyResult fast = copy(input, block_width);
  EXPECT_EQ(fast.eof_marks, -500);
  expect_same(input);
}

// A full disk at many points, in the first block and in later ones, whose
// batches are written while the next block is copied: the failure comes at
// the same byte with the same screen, and the file holds exactly the bytes
// that fitted.
TEST_F(CopyEquivalence, FullDiskFailsAtTheSamePlace) {
  const long block = static_cast<long>(InputReader::block_size);
  const std::string input = text_with_pages(static_cast<std::size_t>(2 * block + 300000));
  for (const long limit : {0L, 1L, 511L, 512L, 513L, 4096L, 100000L, block - 1, block, block + 1,
                           block + 70001, 2 * block - 512, 2 * block + 131077, 2 * block + 299999})
    expect_same(input, limit);
  // An existing output with end-of-file marks near its end.
  const std::string existing = "old text" + std::string(20, '\x1a');
  for (const long limit : {30L, 600L, 100000L, block + 4000}) expect_same(input, limit, existing);
}

// A named pipe as input: its blocks are as large as its writes, and a batch
// is settled before the pipe is waited for. A full disk anywhere fails where
// it fails for the byte loop.
TEST_F(CopyEquivalence, PipeInputFailsAtTheSamePlace) {
  const std::string input = text_with_pages(700000);
  for (const long limit : {-1L, 0L, 513L, 100000L, 299999L, 650000L})
    expect_same(input, limit, {}, true);
}

// The limit in the last 512 bytes of a batch's output, around where the
// first batch ends: that batch goes out short while the
// next is copied, and the byte loop must go on from where it ended, failing
// only in the next batch's bytes.
TEST_F(CopyEquivalence, FullDiskAtTheEndOfABatchWrittenMeanwhile) {
  const std::size_t batch_input = CopyLoop::batch_input;
  const std::string input = text_with_pages(3 * batch_input);
  // Each form feed adds a byte to the output, each mark takes one away.
  long batch_output = static_cast<long>(batch_input);
  for (std::size_t i = 0; i <= batch_input; ++i)
    batch_output += input[i] == '\f' ? 1 : input[i] == '\x1a' ? -1 : 0;
  for (long limit = batch_output - 700; limit < batch_output + 200; limit += 61)
    expect_same(input, limit);
}

// A full disk whose failing put is the byte right after a form feed, in the
// first batch, in one written while the next is copied, and in the last:
// the batch is taken back to just after the form feed, whose counter is
// then the last drawn, so that the cursor stands where the byte loop leaves
// it and the report lands on its row.
TEST_F(CopyEquivalence, TakenBackToJustAfterAFormFeed) {
  const std::size_t batch_input = CopyLoop::batch_input;
  std::string input = text_with_pages(2 * batch_input + 300000);
  std::vector<long> limits;
  for (const std::size_t at :
       {std::size_t{300000}, batch_input + 300000, 2 * batch_input + 200000}) {
    input[at] = '\f';
    input[at + 1] = 'z';
    align_output(input, at, 510);
    // The put after the form feed's line end fails under this limit, as
    // under any other in the 512 bytes before that put.
    limits.push_back(static_cast<long>(output_size(input.substr(0, at + 1))) - 1);
  }
  for (const bool helpers : {true, false}) {
    SCOPED_TRACE(helpers ? "with helper threads" : "without helper threads");
    helpers_ = helpers;
    for (const long limit : limits) {
      // The byte after the form feed is the one whose write fails.
      EXPECT_EQ(expect_same(input, limit).failure_offset, static_cast<int>(Site::byte_write))
          << "limit " << limit;
    }
  }
}

// A batch that begins with a form feed whose line end does not fit: nothing
// of the batch is taken back, and the counters and the cursor are those of
// the batch before, whose last byte was no form feed, whatever the last
// byte copied since.
TEST_F(CopyEquivalence, TakenBackToTheStartOfABatch) {
  const std::size_t batch_input = CopyLoop::batch_input;
  // The first byte is copied alone; the batches follow it.
  const std::size_t second_batch = 1 + batch_input;
  std::string input = text_with_pages(2 * batch_input + 50000);
  input[second_batch - 1] = 'q';
  input[second_batch] = '\f';
  align_output(input, second_batch, 511);
  // The last bytes of the second batch and of the input.
  input[second_batch + batch_input - 1] = '\f';
  input.back() = '\f';
  // The form feed's CR is the last put that fits.
  const long limit = static_cast<long>(output_size(input.substr(0, second_batch)));
  for (const bool helpers : {true, false}) {
    SCOPED_TRACE(helpers ? "with helper threads" : "without helper threads");
    helpers_ = helpers;
    EXPECT_EQ(expect_same(input, limit).failure_offset, static_cast<int>(Site::ff_write));
  }
}

// With every CPU busy the copy reads and writes on its own thread: the
// same files, screen and failures.
TEST_F(CopyEquivalence, WithoutHelperThreadsTheSame) {
  helpers_ = false;
  const long block = static_cast<long>(InputReader::block_size);
  const std::string input = text_with_pages(static_cast<std::size_t>(2 * CopyLoop::batch_input));
  for (const long limit : {-1L, 0L, 513L, block + 1, 2 * block + 131077, 1000000L})
    expect_same(input, limit);
  expect_same(random_bytes(200000, 4,
                           "\r\n\f\x1a"
                           "ab"));
  expect_same(input, 100000L, {}, true);
}

}  // namespace
}  // namespace nublo
