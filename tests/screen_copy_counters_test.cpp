// The cells a counter's redraw leaves after a stretch of the copy, against
// the byte loop itself: the number text of every value the count took, one
// after the other, written from the counter's column into cells that held
// something else.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "console/number_text.h"
#include "screen/copy_counters.h"

namespace nublo {
namespace {

// What the byte loop leaves from the counter's column on: the text of each
// value after `before` up to `after` written over the last (the text of
// `after` alone when they are equal), up to the last cell any of them
// wrote.
template <class Count>
std::string byte_loop_cells(std::uint64_t before, std::uint64_t after) {
  std::string cells(12, '#');
  std::size_t written = 0;
  for (std::uint64_t count = before == after ? after : before + 1; count <= after; ++count) {
    const NumberText text = number_text(counted_up(Count{0}, count));
    cells.replace(0, text.length, text.view());
    written = std::max<std::size_t>(written, text.length);
  }
  return cells.substr(0, written);
}

struct Move {
  std::uint64_t before;
  std::uint64_t after;
  std::string cells;  // what the byte loop leaves, as the reference must find it too
};

constexpr std::uint64_t wrap_16 = 65536;
constexpr std::uint64_t wrap_32 = 4294967296;

TEST(CounterCells, SixteenBitMovesLeaveWhatTheByteLoopLeaves) {
  const Move moves[] = {
      {0, 0, " 0 "},
      {0, 1, " 1 "},
      {9, 10, " 10 "},
      {0, 10, " 10 "},
      {99, 100, " 100 "},
      {5, 12345, " 12345 "},
      {32766, 32767, " 32767 "},
      {32767, 32768, "-32768 "},  // the wrap
      {32760, 32770, "-32766 "},  // across it
      {55536, 55537, "-9999 "},   // -10000 to -9999: the longer text was there before
      {55535, 55537, "-9999  "},  // from -10001: -10000 was drawn on the way
      {0, 55537, "-9999  "},      // the whole climb at once
      {65535, 65536, " 0 "},      // -1 to 0
      {65526, 65536, " 0 "},      // -10 to 0: no text since was longer than "-9 "
      {65525, 65536, " 0  "},     // -11 to 0: -10 was drawn
      {0, wrap_16, " 0     "},    // 65,536 at once: "-32768 " was the longest
      {0, wrap_16 + 4464, " 4464  "},
      {12, 12 + wrap_16, " 12    "},
      {0, 3 * wrap_16 + 7, " 7     "},
      {100000, 100000, "-31072 "},  // no move: the text alone
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(std::to_string(move.before) + " to " + std::to_string(move.after));
    EXPECT_EQ(byte_loop_cells<std::int16_t>(move.before, move.after), move.cells);
    EXPECT_EQ(counter_cells_16(move.before, move.after).view(), move.cells);
  }
}

TEST(CounterCells, ThirtyTwoBitMovesLeaveWhatTheByteLoopLeaves) {
  const Move moves[] = {
      {0, 0, " 0 "},
      {9, 10, " 10 "},
      {99999, 100000, " 100000 "},
      {32767, 32768, " 32768 "},  // no wrap at 16 bits
      {2147483647, 2147483648, "-2147483648 "},
      {2147483640, 2147483650, "-2147483646 "},
      {wrap_32 - 10000, wrap_32 - 9999, "-9999 "},
      {wrap_32 - 10001, wrap_32 - 9999, "-9999  "},
      {wrap_32 - 1, wrap_32, " 0 "},
      {wrap_32 - 11, wrap_32, " 0  "},
      {wrap_32 - 1000001, wrap_32 + 5, " 5       "},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(std::to_string(move.before) + " to " + std::to_string(move.after));
    EXPECT_EQ(byte_loop_cells<std::int32_t>(move.before, move.after), move.cells);
    EXPECT_EQ(counter_cells_32(move.before, move.after).view(), move.cells);
  }
}

// Moves too long for the byte loop to be run here: every value of 32 bits
// was drawn, "-2147483648 " the longest.
TEST(CounterCells, ThirtyTwoBitMovesOverAWholeWrap) {
  EXPECT_EQ(counter_cells_32(0, wrap_32).view(), " 0          ");
  EXPECT_EQ(counter_cells_32(7, 7 + 5 * wrap_32).view(), " 7          ");
  EXPECT_EQ(counter_cells_32(wrap_32 + 2147483647, 2 * wrap_32 + 2147483647).view(),
            " 2147483647 ");
  EXPECT_EQ(counter_cells_32(2147483647, 2 * wrap_32 - 1).view(), "-1          ");
  // Up to 2^31 - 1 nothing was negative: the last value is the longest.
  EXPECT_EQ(counter_cells_32(0, 2147483647).view(), " 2147483647 ");
  EXPECT_EQ(counter_cells_32(0, 2147483648).view(), "-2147483648 ");
}

// Moves from many starts, near the places where the length of the text
// changes and across the wraps, of many lengths, against the byte loop.
TEST(CounterCells, RandomMovesLeaveWhatTheByteLoopLeaves) {
  std::mt19937_64 random(39);
  std::uniform_int_distribution<std::uint64_t> length(0, 150000);
  std::uniform_int_distribution<std::uint64_t> near(0, 40);
  const std::uint64_t powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  for (int round = 0; round < 400; ++round) {
    const std::uint64_t power = powers[random() % std::size(powers)];
    const std::uint64_t moved = round % 4 == 0 ? near(random) : length(random);
    std::uint64_t start16 = power <= 10000 ? wrap_16 - power : 32768;
    std::uint64_t start32 = wrap_32 - power;
    switch (round % 3) {
      case 0:
        start16 = power <= 10000 ? power : random() % (4 * wrap_16);
        start32 = power;
        break;
      case 1:
        start16 = random() % (4 * wrap_16);
        start32 = 2147483648 - 1 - random() % 200000;
        break;
      default:
        break;
    }
    start16 -= std::min(start16, near(random));
    start32 -= std::min(start32, near(random));
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(counter_cells_16(start16, start16 + moved).view(),
              byte_loop_cells<std::int16_t>(start16, start16 + moved))
        << start16 << " to " << start16 + moved;
    EXPECT_EQ(counter_cells_32(start32, start32 + moved).view(),
              byte_loop_cells<std::int32_t>(start32, start32 + moved))
        << start32 << " to " << start32 + moved;
  }
}

}  // namespace
}  // namespace nublo
