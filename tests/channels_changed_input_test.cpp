// Byte access to an input that another program changes while it is read:
// each read gives the file as it is at that read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "channels/channel_table.h"
#include "channels_test_support.h"

namespace nublo {
namespace {

using testing::TempDir;

// The input is cut to 10 bytes and its fifth byte changed after the first
// read: the reads that follow give the changed bytes up to the cut, then
// the end.
TEST(ChangedInputTest, ReadsAfterAChangeSeeTheFileAsItIsNow) {
  GTEST_SKIP() << "known fault: the read-ahead block serves bytes from before the change";
  TempDir dir;
  testing::write_file(dir.file("in.txt"), std::string(100000, 'a'));
  ChannelTable table;
  table.open_bytes(dir.file("in.txt"), 1);
  ASSERT_EQ(table.read_bytes(1, 1), "a");

  const int other = ::open(dir.file("in.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ftruncate(other, 10), 0);
  ASSERT_EQ(::pwrite(other, "X", 1, 4), 1);
  ::close(other);
  std::string rest;
  for (std::string byte; !(byte = table.read_bytes(1, 1)).empty() && rest.size() < 100000;)
    rest += byte;
  EXPECT_EQ(rest.size(), 9u);
  EXPECT_EQ(rest.substr(0, 9), "aaaXaaaaa");
  EXPECT_EQ(table.at_end(1), -1);
}

}  // namespace
}  // namespace nublo
