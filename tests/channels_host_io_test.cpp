// The check that a locked file is still the one its name reaches: a file
// renamed over the name, or the name removed, after the open is found, so
// that an open that takes a lock opens again rather than writing into a file
// that no name reaches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "channels/host_io.h"
#include "channels_test_support.h"

namespace nublo {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(HostIo, ALockedFileIsCheckedAgainstItsName) {
  TempDir dir;
  const std::string name = dir.file("out.txt");
  write_file(name, "old\r\n");
  write_file(dir.file("new.txt"), "new\r\n");
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(still_named(name, fd));
  ASSERT_EQ(std::rename(dir.file("new.txt").c_str(), name.c_str()), 0);
  EXPECT_FALSE(still_named(name, fd)) << "a file renamed over the name";
  const int again = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(still_named(name, again));
  ASSERT_EQ(::unlink(name.c_str()), 0);
  EXPECT_FALSE(still_named(name, again)) << "the name removed";
  ::close(fd);
  ::close(again);
}

}  // namespace
}  // namespace nublo
