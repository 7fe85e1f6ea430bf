// An input longer than 2^31 - 1 bytes: the read that would pass that position
// fails with 63, "Bad record number", after every byte before it has been
// copied. The input is a sparse file; the output gets about 2 GiB of zero
// bytes, so the test needs that much room in the temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

constexpr std::int64_t position_limit = 2147483647;  // 2^31 - 1

class LargeInput : public E2eTest {};

TEST_F(LargeInput, ReadPastTheLimitEndsWith63AfterCopyingWhatCameBefore) {
  // The output takes about 2 GiB; a machine without that room cannot run it.
  struct statvfs room {};
  if (::statvfs(dir().c_str(), &room) == 0 &&
      static_cast<double>(room.f_bavail) * static_cast<double>(room.f_frsize) < 6e9) {
    GTEST_SKIP() << "less than 6 GB free in " << dir();
  }
  // Zero bytes, except a few real ones just before the limit and some after it.
  const std::string before = "END\r\n\x0cX\x1aZ";
  const std::int64_t before_at = position_limit - 50;
  const std::string after = "never copied";
  const std::int64_t size = position_limit + 4097;
  {
    const int fd = ::open(path("in.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, before.data(), before.size(), before_at),
              static_cast<ssize_t>(before.size()));
    ASSERT_EQ(::pwrite(fd, after.data(), after.size(), position_limit + 10),
              static_cast<ssize_t>(after.size()));
    ::close(fd);
  }

  PtySession s = start_nublo({"in.txt", "out.txt"});
  ASSERT_TRUE(s.wait_for(
      [](const PtySession& p) {
        for (int row = 1; row <= p.rows(); ++row)
          if (p.row_text(row) == "Hit any key to return to system") return true;
        return false;
      },
      std::chrono::minutes(5)))
      << s.dump();
  bool reported = false;
  for (int row = 1; row <= s.rows(); ++row)
    reported |=
        s.row_text(row) == "Bad record number in line 0 of module NUBLO    at address 1F3A:0160";
  EXPECT_TRUE(reported) << s.dump();
  EXPECT_EQ(s.text_at(15, 41, 3), " 1 ") << s.dump();
  s.send("x");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1));

  // Every byte before the limit, filtered: the form feed is two bytes, the
  // mark none, so the output is as long as the bytes copied.
  std::string window(200, '\0');
  window.replace(window.size() - 50, before.size(), before);
  std::string tail = filtered(window);
  tail.resize(tail.size() - 2);  // no final line end after a failure
  const int out = ::open(path("out.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  const off_t out_size = ::lseek(out, 0, SEEK_END);
  EXPECT_EQ(out_size, position_limit);
  std::string last(tail.size(), '\0');
  ASSERT_EQ(::pread(out, last.data(), last.size(), out_size - static_cast<off_t>(last.size())),
            static_cast<ssize_t>(last.size()));
  ::close(out);
  EXPECT_EQ(last, tail);
}

}  // namespace
}  // namespace nublo::e2e
