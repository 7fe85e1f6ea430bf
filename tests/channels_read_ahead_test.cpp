// A file's blocks read ahead: from any offset each block given holds the
// file's bytes there, whether it came from the helper or was read at once,
// the file's own offset stays as it was, and with three buffers lent the
// block given before the last still holds its bytes while the next is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "channels/read_ahead.h"
#include "channels_test_support.h"

namespace nublo {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr std::size_t block = 4096;

std::string numbered_text(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

TEST(ReadAhead, EachBlockHoldsTheFilesBytesFromItsOffset) {
  TempDir dir;
  const std::string text = numbered_text(9 * block + 100);
  write_file(dir.file("in.txt"), text);
  const int fd = ::open(dir.file("in.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<std::vector<char>> memory(3, std::vector<char>(block));
  char* const lent[3] = {memory[0].data(), memory[1].data(), memory[2].data()};
  for (const bool own : {true, false}) {
    for (const std::int64_t start : {std::int64_t{0}, std::int64_t{5}, std::int64_t{block}}) {
      SCOPED_TRACE(std::string(own ? "own buffers" : "lent buffers") + ", from " +
                   std::to_string(start));
      std::optional<ReadAhead> blocks;
      if (own) {
        blocks.emplace(fd, block);
      } else {
        blocks.emplace(fd, block, lent);
      }
      std::int64_t offset = start;
      const char* before = nullptr;
      std::int64_t before_offset = 0;
      std::size_t before_size = 0;
      while (true) {
        const long got = blocks->fill(offset);
        ASSERT_GE(got, 0);
        if (got == 0) break;
        EXPECT_EQ(blocks->start(), offset);
        EXPECT_EQ(blocks->end(), offset + got);
        const std::size_t size = static_cast<std::size_t>(got);
        EXPECT_EQ(size, std::min<std::size_t>(block, text.size() - offset));
        EXPECT_TRUE(std::string(blocks->data(), size) == text.substr(offset, size))
            << "the block at " << offset;
        blocks->read_next();
        if (!own && before) {
          EXPECT_TRUE(std::string(before, before_size) == text.substr(before_offset, before_size))
              << "the block at " << before_offset << " changed while the next was read";
        }
        before = blocks->data();
        before_offset = offset;
        before_size = size;
        offset += got;
      }
      EXPECT_EQ(offset, static_cast<std::int64_t>(text.size()));
      blocks.reset();
      EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the file's own offset moved";
    }
  }
  ::close(fd);
}

}  // namespace
}  // namespace nublo
