// Byte access to an input that another program changes while it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "channels/channel_table.h"
#include "channels/input_reader.h"
#include "channels_test_support.h"

namespace nublo {
namespace {

using testing::TempDir;

// Byte reads are served from a block read ahead, so a change that another
// program makes while the file is read is seen from the next block on: the
// bytes of the block already read are those it held when it was read, and
// no byte comes that was never in the file.
TEST(ChangedInputTest, ChangesAreSeenFromTheNextBlockOn) {
  const std::size_t block = InputReader::block_size;
  const std::size_t cut = block + 100000;
  TempDir dir;
  testing::write_file(dir.file("in.txt"), std::string(cut + block, 'a'));
  ChannelTable table;
  table.open_bytes(dir.file("in.txt"), 1);
  ASSERT_EQ(table.read_bytes(1, 1), "a");

  const int other = ::open(dir.file("in.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ftruncate(other, static_cast<off_t>(cut)), 0);
  ASSERT_EQ(::pwrite(other, "X", 1, 4), 1);            // in the block read already
  ASSERT_EQ(::pwrite(other, "Y", 1, block + 100), 1);  // in the next one
  ::close(other);
  std::string rest;
  for (std::string byte; !(byte = table.read_bytes(1, 1)).empty() && rest.size() < cut + block;)
    rest += byte;
  ASSERT_EQ(rest.size(), cut - 1);
  EXPECT_EQ(rest[4 - 1], 'a');
  EXPECT_EQ(rest[block + 100 - 1], 'Y');
  EXPECT_EQ(rest.find('X'), std::string::npos);
  EXPECT_TRUE(table.at_end(1));
}

// The copy takes a file in blocks, and the block after the one it is given
// is read meanwhile: a change is seen from the block after that on, and a
// block read before the change holds either the old bytes or the new ones.
// A block cut short is read again when it is needed, so the copy ends where
// the file now does.
TEST(ChangedInputTest, TheCopysBlocksSeeChangesFromTheBlockAfterTheNextOn) {
  const std::size_t block = InputReader::block_size;
  TempDir dir;
  testing::write_file(dir.file("in.txt"), std::string(4 * block, 'a'));
  ChannelTable table;
  table.open_bytes(dir.file("in.txt"), 1);
  // The copy's spans come from the input's reader, given beside an output.
  table.open_append(dir.file("out.txt"), 2);
  const std::optional<SpanChannels> channels = table.span_channels(1, 2);
  ASSERT_TRUE(channels.has_value());
  InputReader& input = channels->input;
  ASSERT_EQ(input.ahead().size(), block);
  input.take(block);

  const int other = ::open(dir.file("in.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::pwrite(other, "X", 1, static_cast<off_t>(block + 5)), 1);
  ASSERT_EQ(::pwrite(other, "Y", 1, static_cast<off_t>(2 * block + 5)), 1);
  ASSERT_EQ(::ftruncate(other, static_cast<off_t>(3 * block + 100)), 0);
  ::close(other);

  const std::string_view second = input.ahead();
  ASSERT_EQ(second.size(), block);
  EXPECT_TRUE(second[5] == 'a' || second[5] == 'X') << second[5];
  input.take(block);
  const std::string_view third = input.ahead();
  ASSERT_EQ(third.size(), block);
  EXPECT_EQ(third[5], 'Y');
  input.take(block);
  EXPECT_EQ(input.ahead(), std::string(100, 'a'));
  input.take(100);
  EXPECT_EQ(table.read_bytes(1, 1), "");
  EXPECT_TRUE(table.at_end(1));
}

}  // namespace
}  // namespace nublo
