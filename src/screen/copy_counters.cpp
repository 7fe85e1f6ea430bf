#include "screen/copy_counters.h"

#include <algorithm>
#include <limits>

#include "console/console.h"
#include "console/number_text.h"
#include "screen/run_sites.h"
#include "screen/screen_layout.h"

namespace nublo {
namespace {

using namespace layout;

// Where each counter is redrawn, and the call sites of its redraw, in the
// order the counters are drawn when the last byte touched none of them.
struct CounterPlace {
  Site move_site;
  Site redraw_site;
  std::int16_t row;
  std::int16_t column;
};
enum Counter { form_feeds, eof_marks, lines, counters };
constexpr CounterPlace places[counters] = {
    {Site::ff_redraw_move, Site::ff_redraw, ff_row, ff_column},
    {Site::eof_redraw_move, Site::eof_redraw, eof_row, eof_column},
    {Site::lines_redraw_move, Site::lines_redraw, lines_row, lines_column},
};

Counter counter_of(unsigned char byte) {
  if (byte == 12) return form_feeds;
  if (byte == 26) return eof_marks;
  return lines;
}

// 10^(length - 3): the smallest magnitude whose number text (a sign, the
// digits, a blank) is `length` cells long, for the lengths 3 to 12.
constexpr std::int64_t smallest_magnitude[] = {1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000, 1000000000};

// The values the count took since `before` are, newest first, the view at
// `after`, one less, and so on (wrapping), `after - before` of them. Take a
// length of text longer than the newest's: it needs a magnitude of
// 10^(length - 3) or more. Counting back from the newest, the values down
// to 0 are no longer than it (a positive value's text grows with it), and
// from -1 on down the magnitudes grow; so the first value that long is
// -10^(length - 3), newest + 10^(length - 3) steps back, and its text ends
// on that cell with its blank. A longer text lies still further back. Where
// Count cannot hold -10^(length - 3), no value is that long: its largest
// positive value is smaller.
template <class Count>
CounterCells cells_since(std::uint64_t before, std::uint64_t after) {
  const Count newest = counted_up(Count{0}, after);
  const NumberText newest_text = number_text(newest);
  CounterCells cells{};
  std::copy_n(newest_text.bytes, newest_text.length, cells.bytes);
  cells.length = newest_text.length;
  const std::uint64_t values = after - before;
  constexpr std::int64_t largest_magnitude = -std::int64_t{std::numeric_limits<Count>::min()};
  for (std::size_t length = cells.length + 1u; length <= sizeof cells.bytes; ++length) {
    const std::int64_t magnitude = smallest_magnitude[length - 3];
    if (magnitude > largest_magnitude) break;
    const auto steps_back = static_cast<std::uint64_t>(std::int64_t{newest} + magnitude);
    if (steps_back >= values) break;
    cells.bytes[length - 1] = number_text(static_cast<std::int32_t>(-magnitude)).bytes[length - 1];
    cells.length = static_cast<std::uint8_t>(length);
  }
  return cells;
}

void draw(Console& console, const CounterPlace& place, const CounterCells& cells) {
  call_at(place.move_site, [&] { console.move_cursor(place.row, place.column); });
  call_at(place.redraw_site, [&] { console.write_line(cells.view()); });
}

}  // namespace

CounterView counter_view(const FilterCounts& counts) {
  return {.lines_copied = counted_up(std::int32_t{0}, counts.lines_copied),
          .eof_marks_removed = counted_up(std::int16_t{0}, counts.eof_marks_removed),
          .form_feeds_removed = counted_up(std::int16_t{0}, counts.form_feeds_removed)};
}

CounterCells counter_cells_16(std::uint64_t before, std::uint64_t after) {
  return cells_since<std::int16_t>(before, after);
}

CounterCells counter_cells_32(std::uint64_t before, std::uint64_t after) {
  return cells_since<std::int32_t>(before, after);
}

void draw_counters(Console& console, const FilterCounts& from, const FilterCounts& to,
                   std::uint64_t handled, unsigned char last_byte) {
  const std::uint64_t marks = to.eof_marks_removed - from.eof_marks_removed;
  const std::uint64_t feeds = to.form_feeds_removed - from.form_feeds_removed;
  const bool touched[counters] = {feeds > 0, marks > 0, handled > marks + feeds};
  const Counter last = counter_of(last_byte);
  const auto cells = [&](int counter) {
    switch (counter) {
      case form_feeds:
        return counter_cells_16(from.form_feeds_removed, to.form_feeds_removed);
      case eof_marks:
        return counter_cells_16(from.eof_marks_removed, to.eof_marks_removed);
      default:
        return counter_cells_32(from.lines_copied, to.lines_copied);
    }
  };
  for (int counter = 0; counter < counters; ++counter) {
    if (counter != last && touched[counter]) draw(console, places[counter], cells(counter));
  }
  if (touched[last]) draw(console, places[last], cells(last));
}

}  // namespace nublo
