// The copy's three counters on the screen: a view of the filter's exact
// counts in the widths the screen keeps them, the cells a redraw leaves,
// and their one redraw, which the copy's step calls at every width.
#pragma once

#include <cstdint>
#include <string_view>

#include "filter/byte_filter.h"

namespace nublo {

class Console;

// Counters count up by two's-complement addition, with no overflow test.
inline std::int16_t counted_up(std::int16_t count, std::uint64_t by = 1) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) +
                                   static_cast<std::uint16_t>(by));
}
inline std::int32_t counted_up(std::int32_t count, std::uint64_t by = 1) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) +
                                   static_cast<std::uint32_t>(by));
}

// The counters as the screen keeps them: carriage returns in 32 bits, marks
// and form feeds in 16, each wrapping by two's complement.
struct CounterView {
  std::int32_t lines_copied = 0;
  std::int16_t eof_marks_removed = 0;
  std::int16_t form_feeds_removed = 0;
};
CounterView counter_view(const FilterCounts& counts);

// The cells from a counter's column on that the byte loop leaves written
// once the exact count has gone from `before` to `after`, one redraw of the
// number after each step: the number text of the count at `after`, then,
// for each cell beyond it, what the last value since `before` whose text
// reaches that cell put there, as far as any of them reaches. A cell that
// no value since `before` reached is not among them: it keeps what it held.
// With `after` equal to `before`, the text of that count alone.
struct CounterCells {
  char bytes[12];  // the longest text of a count, that of -2^31
  std::uint8_t length;
  std::string_view view() const { return {bytes, length}; }
};
CounterCells counter_cells_16(std::uint64_t before, std::uint64_t after);
CounterCells counter_cells_32(std::uint64_t before, std::uint64_t after);

// Redraws the counters that the bytes handled between `from` and `to`
// touched (`handled` bytes, the last of them `last_byte`): the one of the
// form feeds, of the marks, and of the lines for any other byte, each with
// the cells the byte loop's redraws would have left. The counter of the
// last byte is drawn last, so that the cursor is where its redraw leaves
// it.
void draw_counters(Console& console, const FilterCounts& from, const FilterCounts& to,
                   std::uint64_t handled, unsigned char last_byte);
// The same between two marks of the copy's filter, `from` the one the
// screen shows and `to` a later one.
inline void draw_counters(Console& console, const ByteFilter& from, const ByteFilter& to) {
  draw_counters(console, from.counts(), to.counts(), to.taken() - from.taken(), to.last_byte());
}

}  // namespace nublo
