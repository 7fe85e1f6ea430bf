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
#include <optional>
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
#include "system/stop.h"

namespace nublo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// The widths of the copy's step: the byte loop's, and the block's of a run.
constexpr std::size_t byte_loop = 1;
constexpr std::size_t block_width = CopyLoop::block_width;

// What one copy leaves: the output, the screen, the counters, the failure,
// and how it ended.
struct CopyResult {
  std::string output;
  std::string screen;  // every cell, then the cursor
  std::int32_t lines = 0;
  std::int16_t eof_marks = 0;
  std::int16_t form_feeds = 0;
  bool reached_end = false;
  int failure_code = 0;
  int failure_offset = 0;
  bool signal_end = false;    // a stop ended the copy (SignalEnd)
  std::uint64_t handled = 0;  // the input bytes the copy's filter took

  std::string describe() const {
    return "lines " + std::to_string(lines) + " marks " + std::to_string(eof_marks) + " feeds " +
           std::to_string(form_feeds) + " end " + std::to_string(reached_end) + " failure " +
           std::to_string(failure_code) + "@" + std::to_string(failure_offset) + " output " +
           std::to_string(output.size()) + " bytes";
  }
  // The screen without the abort message's row and the cursor that it
  // leaves after it.
  std::string screen_but_the_abort() const {
    return screen.substr(0, 19 * 80) + screen.substr(20 * 80, 5 * 80);
  }
};

// A keyboard that has nothing until it has been looked at `looks` times:
// then one key, which waits until it is read, or with `signal` a stop is
// asked for (by SIGTERM).
class StopAfterLooks final : public KeySource {
 public:
  StopAfterLooks(int looks, bool signal) : looks_(looks), signal_(signal) {}
  bool key_waiting() override {
    if (looks_ < 0) return false;
    if (looks_ > 0) {
      --looks_;
      return false;
    }
    if (!signal_) return true;
    ask_stop(SIGTERM);
    looks_ = -1;
    return false;
  }
  std::optional<PcKey> read_key() override {
    if (looks_ != 0 || signal_) return std::nullopt;
    looks_ = -1;
    return char_key('x');
  }
  void discard_typeahead() override {}

 private:
  int looks_;
  bool signal_;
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
    return copies(input, width, {limit}, existing, through_pipe).front();
  }

  // The same for each limit in turn, one copy after the other in one child.
  std::vector<CopyResult> copies(const std::string& input, std::size_t width,
                                 const std::vector<long>& limits, const std::string& existing = {},
                                 bool through_pipe = false) {
    const fs::path in = dir_ / "in.txt";
    const fs::path out = dir_ / "out.txt";
    fs::remove(in);
    pid_t feeder = -1;
    if (through_pipe) {
      EXPECT_EQ(limits.size(), 1u) << "a pipe is fed once";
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
    // The reports come back through a pipe, which no file-size limit holds.
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(report[0]);
      signal(SIGXFSZ, SIG_IGN);
      std::string text;
      for (const long limit : limits) {
        fs::remove(out);
        if (!existing.empty()) write(out, existing);
        const rlimit l{limit >= 0 ? static_cast<rlim_t>(limit) : RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &l);
        CopyResult r = run_copy(in, out, width);
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &none);
        r.output = read_all(out);
        text += report_text(r);
      }
      const bool sent =
          ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      _exit(sent ? 0 : 3);
    }
    close(report[1]);
    std::string text;
    char buf[65536];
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
    std::vector<CopyResult> results;
    std::istringstream i(text);
    for (std::size_t n = 0; n < limits.size(); ++n) results.push_back(parse_report(i));
    return results;
  }

  CopyResult run_copy(const fs::path& in, const fs::path& out, std::size_t width) const {
    CopyResult r;
    Screen screen(80, 25);
    // No frame is ever due, so that batches are written while the next is
    // copied, as far as they can be.
    testing::FakeDisplay display;
    display.frames_due = false;
    StopAfterLooks keys(stop_after_looks_, stop_by_signal_);
    Console console(screen, display, keys, ConsoleStreams{}, nullptr);
    ChannelTable channels;
    RunState state;
    // The helper threads whatever the machine's load, unless a test says.
    state.spare_cpus.fix(helpers_);
    channels.open_bytes(in.string(), 1);
    channels.open_append(out.string(), 2);
    try {
      try {
        r.reached_end = CopyLoop(state, console, channels, width).run();
      } catch (const SignalEnd&) {
        // The end of the run closes the channels, as here.
        r.signal_end = true;
      }
      forget_stop();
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
    r.handled = state.filter.taken();
    return r;
  }

  static std::string report_text(const CopyResult& r) {
    std::ostringstream o;
    o << r.lines << ' ' << r.eof_marks << ' ' << r.form_feeds << ' ' << r.reached_end << ' '
      << r.failure_code << ' ' << r.failure_offset << ' ' << r.signal_end << ' ' << r.handled << ' '
      << r.screen.size() << ' ' << r.output.size() << '\n'
      << r.screen << r.output;
    return o.str();
  }
  static CopyResult parse_report(std::istream& i) {
    CopyResult r;
    std::size_t screen_size = 0;
    std::size_t output_size = 0;
    i >> r.lines >> r.eof_marks >> r.form_feeds >> r.reached_end >> r.failure_code >>
        r.failure_offset >> r.signal_end >> r.handled >> screen_size >> output_size;
    i.get();
    r.screen.resize(screen_size);
    i.read(r.screen.data(), static_cast<std::streamsize>(screen_size));
    r.output.resize(output_size);
    i.read(r.output.data(), static_cast<std::streamsize>(output_size));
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
  // The keyboard's key, or with stop_by_signal_ a stop, after this many
  // looks at it; none when negative.
  int stop_after_looks_ = -1;
  bool stop_by_signal_ = false;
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

// What the byte loop leaves under a file-size limit (-1: none), said as
// plainly as it can be: each byte counted, then its output put byte by byte;
// the text goes out in pieces of 512 bytes, so the put after the piece that
// holds the limit fails, and the file keeps what came before the limit.
CopyResult reference_loop(std::string_view input, long limit) {
  CopyResult r;
  r.reached_end = true;
  const auto fails_at = limit < 0 ? std::string::npos : (limit / 512 + 1) * 512;
  std::string put;
  for (const char byte : input) {
    r.lines = counted_up(r.lines, byte == '\r');
    r.eof_marks = counted_up(r.eof_marks, byte == '\x1a');
    r.form_feeds = counted_up(r.form_feeds, byte == '\f');
    ++r.handled;
    for (const char out : byte == '\f'     ? "\r\n"sv
                          : byte == '\x1a' ? ""sv
                                           : std::string_view(&byte, 1)) {
      if (put.size() == fails_at) {
        r.failure_code = 61;
        r.failure_offset = static_cast<int>(byte == '\f' ? Site::ff_write : Site::byte_write);
        r.reached_end = false;
        r.output = put.substr(0, static_cast<std::size_t>(limit));
        return r;
      }
      put += out;
    }
  }
  // The close writes the last piece.
  if (limit >= 0 && put.size() > static_cast<std::size_t>(limit)) {
    r.failure_code = 61;
    put.resize(static_cast<std::size_t>(limit));
  }
  r.output = put;
  return r;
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

// A short write at every offset of the output, met by steps of every width:
// a byte, a few bytes (whose batches of forty steps are written on the
// writer's thread while the next fills, and settled only at the next
// batch's end), and a block. Each leaves what the reference loop says (the
// file, the counts, the failure and its site) and the byte loop's screen.
TEST_F(CopyEquivalence, AShortWriteAtEveryOffsetEndsAsTheReferenceLoopSaysAtEveryWidth) {
  const std::string input = random_bytes(1500, 5, "abcdefgh\r\n\f\x1a");
  std::vector<long> limits;
  for (long limit = 0; limit <= static_cast<long>(output_size(input)) + 1; ++limit)
    limits.push_back(limit);
  limits.push_back(-1);
  const std::vector<CopyResult> byte_loop_results = copies(input, byte_loop, limits);
  for (const bool helpers : {true, false}) {
    helpers_ = helpers;
    for (const std::size_t width : {byte_loop, std::size_t{5}, std::size_t{16}, block_width}) {
      SCOPED_TRACE("width " + std::to_string(width) + (helpers ? ", helper threads" : ""));
      const std::vector<CopyResult> results = copies(input, width, limits);
      for (std::size_t n = 0; n < limits.size(); ++n) {
        const CopyResult expected = reference_loop(input, limits[n]);
        const CopyResult& got = results[n];
        ASSERT_EQ(got.output, expected.output) << "limit " << limits[n];
        ASSERT_EQ(got.describe(), expected.describe()) << "limit " << limits[n];
        ASSERT_EQ(got.handled, expected.handled) << "limit " << limits[n];
        ASSERT_EQ(got.screen, byte_loop_results[n].screen) << "limit " << limits[n];
      }
    }
  }
}

// What a copy that a key stopped left is what the byte loop leaves for the
// bytes it handled: the same file, counts, failure and screen (but the abort
// message). A signal's stop leaves the same counts and screen, and the close
// writes the rest of what was handled, as far as the disk takes it. Unless
// the put that fails lies in what it handled: then it failed there, as the
// byte loop does. The stop comes at the key poll after some number of looks
// at the keyboard, at steps of several widths, with and without a short
// write that a batch, the one under way among them, meets.
TEST_F(CopyEquivalence, AStoppedCopyLeavesWhatTheByteLoopLeavesForWhatItHandled) {
  const std::string input = text_with_pages(2 * CopyLoop::batch_input + 100000);
  for (const bool signal : {false, true}) {
    stop_by_signal_ = signal;
    for (const std::size_t width : {std::size_t{16}, std::size_t{1000}, block_width}) {
      for (const int looks : {0, 3, 50, 90}) {
        for (const long limit : {-1L, 1000L, static_cast<long>(45 * width)}) {
          SCOPED_TRACE(std::string(signal ? "signal" : "key") + " after " + std::to_string(looks) +
                       " looks, width " + std::to_string(width) + ", limit " +
                       std::to_string(limit));
          stop_after_looks_ = looks;
          const CopyResult stopped = copy(input, width, limit);
          stop_after_looks_ = -1;
          ASSERT_LT(stopped.handled, input.size());
          const std::string handled = input.substr(0, stopped.handled);
          const CopyResult byte_loop_result = copy(handled, byte_loop, limit);
          if (stopped.failure_offset != 0) {
            // A put failed.
            EXPECT_FALSE(stopped.signal_end);
            EXPECT_EQ(stopped.output, byte_loop_result.output);
            EXPECT_EQ(stopped.describe(), byte_loop_result.describe());
            EXPECT_EQ(stopped.screen, byte_loop_result.screen);
            continue;
          }
          EXPECT_EQ(stopped.signal_end, signal);
          EXPECT_FALSE(stopped.reached_end);
          if (!signal) {
            EXPECT_EQ(stopped.output, byte_loop_result.output);
            EXPECT_EQ(stopped.failure_code, byte_loop_result.failure_code);
            EXPECT_EQ(stopped.screen_but_the_abort(), byte_loop_result.screen_but_the_abort());
            EXPECT_EQ(stopped.lines, byte_loop_result.lines);
            EXPECT_EQ(stopped.eof_marks, byte_loop_result.eof_marks);
            EXPECT_EQ(stopped.form_feeds, byte_loop_result.form_feeds);
            continue;
          }
          const CopyResult with_room = copy(handled, byte_loop);
          const bool fits = limit < 0 || with_room.output.size() <= static_cast<std::size_t>(limit);
          EXPECT_EQ(stopped.output, fits ? with_room.output : with_room.output.substr(0, limit));
          EXPECT_EQ(stopped.failure_code, fits ? 0 : 61);
          EXPECT_EQ(stopped.screen, with_room.screen);
          EXPECT_EQ(stopped.lines, with_room.lines);
          EXPECT_EQ(stopped.eof_marks, with_room.eof_marks);
          EXPECT_EQ(stopped.form_feeds, with_room.form_feeds);
        }
      }
    }
  }
}

}  // namespace
}  // namespace nublo
