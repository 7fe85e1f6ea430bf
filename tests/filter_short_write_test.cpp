#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filter/byte_filter.h"
#include "filter/short_write.h"

namespace nublo {
namespace {

// What a short write settles must be what one filter() of the block into
// room of the bytes taken gives, from the same mark: the counts, where the
// filter stands, and the input bytes taken; across the scratch room's edge.
void expect_as_one_filter(const ByteFilter& before, const std::string& block, std::size_t taken) {
  SCOPED_TRACE("block of " + std::to_string(block.size()) + " bytes, " + std::to_string(taken) +
               " taken");
  ByteFilter one = before;
  std::vector<char> room(taken);
  const FilterStep step = one.filter(block, room);
  const ShortWriteSettled settled = settle_short_write(before, block, taken);
  EXPECT_EQ(settled.consumed, step.consumed);
  EXPECT_EQ(settled.filter.taken(), one.taken());
  EXPECT_EQ(settled.filter.last_byte(), one.last_byte());
  EXPECT_EQ(settled.filter.counts().lines_copied, one.counts().lines_copied);
  EXPECT_EQ(settled.filter.counts().eof_marks_removed, one.counts().eof_marks_removed);
  EXPECT_EQ(settled.filter.counts().form_feeds_removed, one.counts().form_feeds_removed);
}

// Blocks of form feeds (two bytes out), marks (none out) and carriage
// returns, with the output taken ending on each side of a form feed and at
// the scratch room's edge of 4096 bytes.
TEST(ShortWrite, SettlesAsOneFilterIntoTheRoomTaken) {
  ByteFilter mark;
  const std::string head = "a\rb\x0c";
  std::vector<char> head_out(8);
  mark.filter(head, head_out);
  const std::string ff_run(5000, '\x0c');
  std::string mixed_bytes;
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    const char bytes[] = {'x', '\r', '\n', '\x0c', '\x1a'};
    mixed_bytes += bytes[random() % 5];
  }
  const std::string mixed = mixed_bytes;
  const std::string marks_at_edge = std::string(4095, 'y') + "\x0c\x1a\x1a" + "z";
  for (const std::string* block : {&ff_run, &mixed, &marks_at_edge}) {
    for (const std::size_t taken :
         {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
          std::size_t{8191}, std::size_t{9999}, block->size() * 2}) {
      expect_as_one_filter(ByteFilter(), *block, taken);
      expect_as_one_filter(mark, *block, taken);
    }
  }
}

// A mark after the last byte that fits is taken; the byte after it is not.
TEST(ShortWrite, TakesTheMarksAfterTheLastByteThatFits) {
  const ShortWriteSettled settled = settle_short_write(ByteFilter(),
                                                       "ab\x1a\x1a"
                                                       "c",
                                                       2);
  EXPECT_EQ(settled.consumed, 4u);
  EXPECT_EQ(settled.filter.counts().eof_marks_removed, 2u);
}

}  // namespace
}  // namespace nublo
