// E2eTest: the end-to-end tests' fixture (a fresh directory per test, file
// helpers, the built program started in a terminal there) and the expected output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pty_session.h"

namespace nublo::e2e {

// What the output file receives from a complete run on `input` into a new
// file: every end-of-file mark (26) dropped, every form feed (12) as CR LF,
// and one CR LF at the end.
std::string filtered(std::string_view input);

// The built program.
std::filesystem::path nublo_binary();

// A named pipe in a test's directory that a run reads as its input, fed by
// the test: the copy runs for as long as the test wants, however fast it is.
class FeedPipe {
 public:
  explicit FeedPipe(const std::filesystem::path& path);
  ~FeedPipe();
  FeedPipe(const FeedPipe&) = delete;
  FeedPipe& operator=(const FeedPipe&) = delete;
  // Opens the writing end; waits until the run has opened the pipe.
  void open_writer();
  // Sends the bytes; stops early, without failing, when the run has stopped
  // reading and closed the pipe. Returns how many went in.
  std::size_t send(std::string_view bytes);
  // The run then sees the end of its input.
  void close_writer();

 private:
  std::filesystem::path path_;
  int writer_ = -1;
};

// A named pipe in a test's directory that a run writes as its output, read
// by the test on a thread of its own: opened at once (so the run's open finds
// a reader), read up to `limit` bytes as they come, then closed. It gives up
// when nothing comes for the default timeout.
class PipeReader {
 public:
  PipeReader(const std::filesystem::path& path, std::size_t limit);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // Waits until the reader has closed the pipe; what it read.
  const std::string& join();

 private:
  void read(std::size_t limit);

  int fd_;
  std::string bytes_;
  std::thread thread_;
};

// Whether a process holds a lock on the file, as /proc/locks lists it:
// looking takes no lock of its own, which could refuse a run its open.
bool locked(const std::filesystem::path& file);

// How many descriptors the process waits on in ppoll(2), as
// /proc/PID/syscall says; 0 when it is in no ppoll. A run's wait for room
// watches the keyboard beside its output until a key begins the drain,
// which watches the output alone.
int descriptors_waited_on(pid_t pid);
// Whether descriptors_waited_on() can see anything here.
bool waits_can_be_seen();

// The count the screen shows for the carriage returns in `bytes`.
std::string lines_copied_text(std::string_view bytes);

// The test text: lines with CR LF ends, a form feed every 60 lines and an
// end-of-file mark every 500, exactly `bytes` long (longer ones repeat their
// first MiB); `seed` makes inputs differ.
std::string text_input(std::size_t bytes, int seed = 0);

// The first row whose text starts with `prefix`, or 0.
int row_starting(const PtySession& s, std::string_view prefix);

// Equal bytes, or how many there are and where they first differ.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's own directory; the program runs in it. Readable by everyone,
  // writable by its owner only.
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path path(std::string_view name) const { return dir_ / name; }

  void write_file(std::string_view name, std::string_view bytes) const;
  // The file's bytes; throws when it cannot be read.
  std::string read_file(std::string_view name) const;
  bool file_exists(std::string_view name) const;

  // The program with these arguments in a terminal of the given size, in the
  // test's directory, with a UTF-8 locale and an xterm terminal type. Change
  // what a test needs, then start it with PtySession(options).
  PtyOptions nublo_options(const std::vector<std::string>& args, int columns = 80,
                           int rows = 25) const;
  PtySession start_nublo(const std::vector<std::string>& args, int columns = 80,
                         int rows = 25) const;
  // Makes `options` run as the unprivileged user: the program is run from a
  // copy that user can reach (the build tree may be under a private home).
  void run_as_nobody(PtyOptions& options);
  // A copy of the program that the unprivileged user can reach.
  std::filesystem::path reachable_binary();

 private:
  std::filesystem::path dir_;
  std::filesystem::path private_bin_;
};

}  // namespace nublo::e2e
