// The copy's three counters on the screen: a view of the filter's exact
// counts in the widths the screen keeps them, and their one redraw, which
// the byte loop and the fast path both call.
#pragma once

#include <cstdint>

#include "filter/byte_filter.h"

namespace nublo {

class Console;

// The counters as the screen keeps them: carriage returns in 32 bits, marks
// and form feeds in 16, each wrapping by two's complement.
struct CounterView {
  std::int32_t lines_copied = 0;
  std::int16_t eof_marks_removed = 0;
  std::int16_t form_feeds_removed = 0;
};
CounterView counter_view(const FilterCounts& counts);

// How a counter's cells are written: its number alone, as a byte a turn
// leaves it, or padded with blanks as far as the widest number reaches, so
// that a redraw after many bytes leaves the cells that redrawing after each
// of them would have left (a shorter number only follows a longer one when
// the count climbs from -10^k to -10^k + 1, and the longer one's last cell
// is a blank).
enum class CounterCells { number, padded };

// Redraws the counters that the bytes handled between `from` and `to`
// touched (`handled` bytes, the last of them `last_byte`): the one of the
// form feeds, of the marks, and of the lines for any other byte. The
// counter of the last byte is drawn last, so that the cursor is where its
// redraw leaves it.
void draw_counters(Console& console, const FilterCounts& from, const FilterCounts& to,
                   std::uint64_t handled, unsigned char last_byte, CounterCells cells);

}  // namespace nublo
