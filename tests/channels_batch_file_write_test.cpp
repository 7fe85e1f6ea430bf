// A batch run's write of standard output once a stop is asked for: the
// waits for room last the drain's second, then the write gives up with what
// the stream took, and says so (EAGAIN), never as a full disk (ENOSPC, what
// a write that took nothing is: tests/e2e/batch_helper_failures_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "channels/batch_file.h"
#include "channels_test_support.h"
#include "system/stop.h"

namespace nublo {
namespace {

using testing::TempDir;

// What one write of `size` bytes to standard output gave, in a child whose
// standard output is `stream` (nobody reads it) and whose stop was asked
// for before the write: "WRITTEN ERROR", or what went wrong.
std::string write_after_stop(int stream, const std::string& input_file, std::size_t size) {
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(result[0]);
    std::string said;
    if (::dup2(stream, STDOUT_FILENO) < 0) {
      said = "no dup2";
    } else {
      try {
        const BatchFile input = BatchFile::open_input(input_file);
        BatchFile output = BatchFile::open_output("-", input);
        ask_stop(SIGTERM);
        const std::string text(size, 'x');
        const WriteResult written = output.write(text.data(), text.size());
        said = std::to_string(written.written) + " " + std::to_string(written.error);
      } catch (const PathFailure& failure) {
        said = "failed: " + failure.reason([](std::string_view name) { return std::string(name); });
      } catch (...) {
        said = "threw";
      }
    }
    [[maybe_unused]] const ssize_t n = ::write(result[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

// A pipe (written through an open file of the run's own) and a socket (the
// stream itself, a blocking one): each takes what it has room for, then the
// write gives up.
TEST(BatchFileWrite, AWriteAStopsDrainEndsHasGivenUp) {
  TempDir dir;
  testing::write_file(dir.file("in.txt"), "x");
  const std::size_t size = 8u << 20;
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "a socket" : "a pipe");
    int ends[2];
    ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                     : ::pipe2(ends, O_CLOEXEC),
              0);
    const int write_end = ends[1];
    const std::string said = write_after_stop(write_end, dir.file("in.txt"), size);
    ::close(ends[0]);
    ::close(ends[1]);
    std::size_t written = 0;
    int error = 0;
    ASSERT_EQ(std::sscanf(said.c_str(), "%zu %d", &written, &error), 2) << said;
    EXPECT_GT(written, 0u) << "the stream took nothing";
    EXPECT_LT(written, size);
    EXPECT_EQ(error, EAGAIN) << std::strerror(error);
  }
}

}  // namespace
}  // namespace nublo
