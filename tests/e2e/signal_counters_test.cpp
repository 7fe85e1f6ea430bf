// A signal in the middle of a large copy ends the run by that signal, and
// the counters on the screen then count exactly what the output holds:
// every byte the copy handled reaches the output, and is counted on the
// screen before the end, as after the operator's key. The copy is held at a
// point in its middle, however fast it is: at a read of its input (a
// preloaded pread() waits for the test's word), or at an output pipe that
// the test stops reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

// The counters that the output's bytes give: those of the input's prefix
// whose filter they are (the final line end is not written after a signal).
// Marks leave nothing in the output, so the prefix may end anywhere in a
// run of them: the marks are a range.
struct OutputCounts {
  long lines = 0;
  long form_feeds = 0;
  long fewest_marks = 0;
  long most_marks = 0;
};

std::optional<OutputCounts> counts_of_output(const std::string& input, const std::string& output) {
  std::optional<OutputCounts> found;
  long lines = 0;
  long marks = 0;
  long feeds = 0;
  std::size_t at = 0;
  for (std::size_t i = 0;; ++i) {
    if (at == output.size()) {
      if (!found) found = OutputCounts{lines, feeds, marks, marks};
      found->most_marks = marks;
    }
    if (i == input.size()) break;
    const char byte = input[i];
    if (byte == '\x1a') {
      ++marks;
      continue;
    }
    const std::string bytes = byte == '\x0c' ? "\r\n" : std::string(1, byte);
    if (output.compare(at, bytes.size(), bytes) != 0) break;
    at += bytes.size();
    lines += byte == '\r' ? 1 : 0;
    feeds += byte == '\x0c' ? 1 : 0;
  }
  return found;
}

// The number a counter's row shows after its label.
long shown_count(const PtySession& s, int row, std::string_view label) {
  const std::string text = s.row_text(row);
  const std::size_t at = text.find(label);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << label << "\" on row " << row << ":\n" << s.dump();
    return -1;
  }
  return std::stol(text.substr(at + label.size()));
}

// The reading end of a named pipe that a run writes as its output: it takes
// `hold_at` bytes, then nothing until resume(), then everything up to the
// run's close.
class HeldPipeReader {
 public:
  HeldPipeReader(const fs::path& path, std::size_t hold_at) : hold_at_(hold_at) {
    if (::mkfifo(path.c_str(), 0644) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe at " << path;
      return;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_ = std::thread([this] { read(); });
  }
  ~HeldPipeReader() {
    resume();
    join();
    for (const int fd : {fd_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }
  HeldPipeReader(const HeldPipeReader&) = delete;
  HeldPipeReader& operator=(const HeldPipeReader&) = delete;

  bool holding() const { return holding_; }
  void resume() {
    if (wake_[1] < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], "x", 1);
  }
  // What the run wrote, once it has closed the pipe.
  const std::string& join() {
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  // Reads up to `limit` bytes in all; false at the end of the pipe.
  bool read_up_to(std::size_t limit) {
    char buffer[65536];
    while (bytes_.size() < limit) {
      // No hang-up is seen before a writer has come.
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(default_timeout.count())) <= 0) return false;
      const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, limit - bytes_.size()));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      bytes_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void read() {
    if (fd_ < 0) return;
    if (read_up_to(hold_at_)) {
      holding_ = true;
      pollfd woken{wake_[0], POLLIN, 0};
      ::poll(&woken, 1, static_cast<int>(default_timeout.count()));
      read_up_to(std::string::npos);
    }
  }

  std::size_t hold_at_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> holding_{false};
  std::string bytes_;
  std::thread thread_;
};

enum class HeldAt { input_read, output_pipe };

struct SignalCase {
  std::string name;
  int signal;
  HeldAt held_at;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalCounters : public E2eTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalCounters, CountWhatTheOutputHolds) {
  const SignalCase& c = GetParam();
  // Lines, a form feed every 60 and a mark every 500: every 16 KiB the copy
  // handles at once holds some of each kind.
  const std::string input = text_input(16u << 20);
  write_file("in.txt", input);
  PtyOptions options =
      nublo_options({"in.txt", c.held_at == HeldAt::input_read ? "out.txt" : "out.pip"});
  std::optional<HeldPipeReader> reader;
  const std::string go = path("go").string();
  if (c.held_at == HeldAt::input_read) {
    // The 20th read of 64 KiB: about a tenth of the way.
    options.env.push_back({"LD_PRELOAD", NUBLO_PRELOAD_CALLS});
    options.env.push_back({"NUBLO_SLOW_READ_PATH", fs::canonical(path("in.txt")).string()});
    options.env.push_back({"NUBLO_SLOW_READ_CALL", "20"});
    options.env.push_back({"NUBLO_SLOW_READ_GO", go});
    options.env.push_back({"NUBLO_SLOW_READ_MS", "30000"});
#if NUBLO_SLOW_BUILD
    // A sanitized program takes a library preloaded before its runtime only
    // when told to.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.env.push_back(
        {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"});
#endif
  } else {
    reader.emplace(path("out.pip"), 1u << 20);
  }

  PtySession s(options);
  ASSERT_TRUE(s.wait_for([&](const PtySession&) {
    return reader ? reader->holding() : fs::exists(go + ".waiting");
  })) << s.dump();
  s.signal(c.signal);
  if (reader) {
    reader->resume();
  } else {
    std::ofstream{go};
  }
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::killed_by(c.signal)) << s.dump();

  const std::string output = reader ? reader->join() : read_file("out.txt");
  const std::optional<OutputCounts> counts = counts_of_output(input, output);
  ASSERT_TRUE(counts) << "the output (" << output.size()
                      << " bytes) is not the filter of the input's first bytes";
  EXPECT_LT(output.size(), input.size() / 2) << "the copy was not held in its middle";
  EXPECT_EQ(shown_count(s, 15, "Lines Copied: "), counts->lines) << s.dump();
  EXPECT_EQ(shown_count(s, 17, "Form Feeds removed: "), counts->form_feeds) << s.dump();
  const long marks = shown_count(s, 16, "End-of-File marks removed: ");
  EXPECT_GE(marks, counts->fewest_marks) << s.dump();
  EXPECT_LE(marks, counts->most_marks) << s.dump();
}

INSTANTIATE_TEST_SUITE_P(
    , SignalCounters,
    ::testing::Values(SignalCase{"SigtermWhileTheInputIsRead", SIGTERM, HeldAt::input_read},
                      SignalCase{"SighupWhileTheInputIsRead", SIGHUP, HeldAt::input_read},
                      SignalCase{"SigtermWhileAPipeTakesNoMore", SIGTERM, HeldAt::output_pipe},
                      SignalCase{"SighupWhileAPipeTakesNoMore", SIGHUP, HeldAt::output_pipe}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nublo::e2e
