// Byte access: opening an input, the end test and byte reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/run_failure.h"
#include "channels/channel_table.h"
#include "channels/input_reader.h"
#include "channels_test_support.h"

namespace nublo {
namespace {

using testing::failure_of;
using testing::TempDir;

// The threads of this process.
long thread_count() {
  // Linux keeps one directory per live thread under /proc/self/task, so the count includes the
  // calling thread. A test takes it twice and looks at the difference.
  long n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// The read ahead on a thread: only for a file with more than the block
// given, and only while the copy asks for it.
TEST(ReadTest, TheNextBlockIsReadOnAThreadOnlyWhenThereIsOneAndItIsWanted) {
  TempDir dir;
  // The cases sit around one block: at exactly one block nothing is left to read ahead and no
  // thread starts, while a single byte more starts one. Three blocks with the wish turned off
  // start none.
  const std::size_t block = InputReader::block_size;
  struct Case {
    std::size_t size;
    bool meanwhile;
    long threads_added;
  } const cases[] = {
      {12 * 1024, true, 0}, {block, true, 0}, {block + 1, true, 1}, {3 * block, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + (c.meanwhile ? "" : ", not meanwhile"));
    const std::string content(c.size, 'x');
    testing::write_file(dir.file("in.txt"), content);
    const int fd = ::open(dir.file("in.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
      // The count is taken before the reader exists, so a thread it starts at any point shows up.
      // The inner scope destroys the reader before its descriptor is closed.
      const long before = thread_count();
      InputReader reader(fd, true, false);
      reader.read_next_meanwhile(c.meanwhile);
      std::string got;
      // ahead() gives a view of bytes not yet consumed and take() consumes them, so the bytes are
      // copied in between. An empty view ends the loop.
      for (std::string_view block_given; !(block_given = reader.ahead()).empty();) {
        got += block_given;
        reader.take(block_given.size());
        if (got.size() == block) {
          EXPECT_EQ(thread_count() - before, c.threads_added);
        }
      }
      EXPECT_EQ(got, content);
      // The difference is still the same after the last byte: a thread once started stays until
      // the reader goes.
      EXPECT_EQ(thread_count() - before, c.threads_added);
    }
    ::close(fd);
  }
}

TEST(ReadTest, MissingOrEmptyInputGivesEmptyReadThenEnd) {
  TempDir dir;
  testing::write_file(dir.file("empty.txt"), "");
  for (const char* name : {"missing.txt", "empty.txt"}) {
    SCOPED_TRACE(name);
    ChannelTable table;
    table.open_bytes(dir.file(name), 1);
    // Only empty.txt was written above, so missing.txt exists here because open_bytes created it.
    EXPECT_TRUE(testing::file_exists(dir.file(name)));
    EXPECT_EQ(testing::read_file(dir.file(name)), "");
    // Even an empty file is not at its end before the first read; the read that comes back short
    // sets the end.
    EXPECT_FALSE(table.at_end(1));
    EXPECT_EQ(table.read_bytes(1, 1), "");
    EXPECT_TRUE(table.at_end(1));
  }
}

TEST(ReadTest, EveryByteComesBackUnchangedAndTheEndFollowsAShortRead) {
  TempDir dir;
  std::string content;
  // All 256 byte values, then six more with form feed, 0x1a and line ends, 262 bytes in all. A
  // reader that stopped at 0x1a or changed line ends would give a different string.
  for (int i = 0; i < 256; ++i) content += static_cast<char>(i);
  content += "\x0c\r\x1a\x1a\r\n";
  testing::write_file(dir.file("in.bin"), content);
  ChannelTable table;
  table.open_bytes(dir.file("in.bin"), 1);
  std::string got;
  for (std::size_t i = 0; i < content.size(); ++i) {
    EXPECT_FALSE(table.at_end(1));
    got += table.read_bytes(1, 1);
  }
  EXPECT_EQ(got, content);
  EXPECT_FALSE(table.at_end(1));  // the last byte came in full
  EXPECT_EQ(table.read_bytes(1, 1), "");
  EXPECT_TRUE(table.at_end(1));
  // Reading again at the end gives an empty string once more and raises no failure.
  EXPECT_EQ(table.read_bytes(1, 1), "");
  // The file is left as it was.
  table.close_all();
  EXPECT_EQ(testing::read_file(dir.file("in.bin")), content);
}

TEST(ReadTest, ReadsOfAnySizeAcrossTheReadAheadGiveTheFileInOrder) {
  TempDir dir;
  std::string content;
  for (std::size_t i = 0; i < 3 * InputReader::block_size + 123; ++i) {
    // The i / 251 term shifts the pattern, so it does not repeat every 256 bytes and misplaced
    // bytes show up in the comparison.
    content += static_cast<char>((i * 7919 + i / 251) & 0xff);
  }
  testing::write_file(dir.file("big.bin"), content);
  ChannelTable table;
  table.open_bytes(dir.file("big.bin"), 7);
  std::string got;
  // The counts are 16-bit and signed, and 32767 is the largest of them. Mixing small and large
  // ones makes reads begin and end at uneven places in the blocks.
  const std::int16_t counts[] = {1, 3, 32767, 1, 4096, 30000, 2};
  for (std::size_t i = 0; got.size() < content.size(); ++i) {
    const std::int16_t count = counts[i % std::size(counts)];
    const std::string part = table.read_bytes(count, 7);
    const std::size_t left = content.size() - got.size();
    // This must be an ASSERT: an empty part would never let got grow, and the loop would not end.
    ASSERT_EQ(part.size(), std::min<std::size_t>(count, left));
    // Only a short read sets the end. With 100 bytes left, a read of 4096 gives 100 and sets it;
    // with exactly 4096 left it does not.
    EXPECT_EQ(table.at_end(7), part.size() < static_cast<std::size_t>(count));
    got += part;
  }
  EXPECT_EQ(got, content);
}

TEST(ReadTest, AReadSeesBytesAddedToTheFileAfterItsEnd) {
  TempDir dir;
  testing::write_file(dir.file("grow.txt"), "ab");
  ChannelTable table;
  table.open_bytes(dir.file("grow.txt"), 1);
  // Five bytes are asked for and two are there, so the read is short and the end is set.
  EXPECT_EQ(table.read_bytes(5, 1), "ab");
  EXPECT_TRUE(table.at_end(1));
  // The rewrite keeps the first two bytes, so the next read goes on at the third and gives "c".
  // That read comes in full and clears the end.
  testing::write_file(dir.file("grow.txt"), "abcd");
  EXPECT_EQ(table.read_bytes(1, 1), "c");
  EXPECT_FALSE(table.at_end(1));
}

TEST(ReadTest, FailuresOfTheEndTestAndOfReads) {
  TempDir dir;
  testing::write_file(dir.file("in.txt"), "xyz");
  ChannelTable table;
  table.open_bytes(dir.file("in.txt"), 1);
  table.open_append(dir.file("out.txt"), 2);
  // Numbers that are not open, 3 as well as 0 and 256, fail with 52. Channel 2 is open for
  // appending, which gives 54 for the end test but 62 for a read.
  EXPECT_EQ(failure_of([&] { table.at_end(3); }), 52);
  EXPECT_EQ(failure_of([&] { table.at_end(0); }), 52);
  EXPECT_EQ(failure_of([&] { table.at_end(2); }), 54);
  EXPECT_EQ(failure_of([&] { table.read_bytes(1, 3); }), 52);
  EXPECT_EQ(failure_of([&] { table.read_bytes(1, 256); }), 52);
  EXPECT_EQ(failure_of([&] { table.read_bytes(-1, 2); }), 62);  // the mode is tested first
  EXPECT_EQ(failure_of([&] { table.read_bytes(-1, 1); }), 5);
  // A count of zero is allowed, unlike a negative one, and takes no bytes.
  EXPECT_EQ(table.read_bytes(0, 1), "");
  EXPECT_EQ(table.read_bytes(3, 1), "xyz");  // nothing was read by the failures
  EXPECT_FALSE(table.at_end(1));
}

// The read position may not pass 2^31 - 1; the read that would pass it fails
// and changes nothing. A sparse file reaches that far without the bytes.
TEST(ReadTest, TheReadThatWouldPassTheLargestPositionFails) {
  TempDir dir;
  const std::string path = dir.file("huge.bin");
  testing::write_file(path, "");
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    // Ten bytes lie beyond the limit, so the failing reads below fail because of the position and
    // not because the file has run out.
    ASSERT_EQ(::ftruncate(fd, InputReader::position_limit + 10), 0);
    ::close(fd);
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  // Starting three bytes short of the limit, reads of 1 and 2 land exactly on it, which is still
  // allowed.
  InputReader reader(fd, true, false, InputReader::position_limit - 3);
  EXPECT_EQ(reader.read(1).size(), 1u);
  EXPECT_EQ(reader.read(2).size(), 2u);
  EXPECT_EQ(reader.position(), InputReader::position_limit);
  for (const std::size_t count : {1u, 5u}) {
    try {
      reader.read(count);
      ADD_FAILURE() << "read " << count << " passed the limit";
    } catch (const RunFailure& failure) {
      EXPECT_EQ(failure.code, 63);
    }
    // The failed read left the position alone, so the second count starts from the same place as
    // the first.
    EXPECT_EQ(reader.position(), InputReader::position_limit);
    EXPECT_TRUE(reader.more_data());
  }
  ::close(fd);
}

TEST(ReadTest, AnEmptyReadAtTheLargestPositionIsTheEnd) {
  TempDir dir;
  const std::string path = dir.file("edge.bin");
  testing::write_file(path, "");
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    // The file ends exactly at the limit. With no byte to read there, the position would not pass
    // it, so the read comes back empty instead of failing with 63.
    ASSERT_EQ(::ftruncate(fd, InputReader::position_limit), 0);
    ::close(fd);
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  InputReader reader(fd, true, false, InputReader::position_limit);
  EXPECT_EQ(reader.read(1), "");
  EXPECT_FALSE(reader.more_data());
  ::close(fd);
}

}  // namespace
}  // namespace nublo
