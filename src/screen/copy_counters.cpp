#include "screen/copy_counters.h"

#include <string>

#include "console/console.h"
#include "console/number_text.h"
#include "screen/copy_turn.h"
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

void draw(Console& console, const CounterPlace& place, std::int32_t value, CounterCells cells) {
  std::string text(number_text(value).view());
  if (cells == CounterCells::padded) text.resize(sizeof(NumberText::bytes), ' ');
  call_at(place.move_site, [&] { console.move_cursor(place.row, place.column); });
  call_at(place.redraw_site, [&] { console.write_line(text); });
}

}  // namespace

CounterView counter_view(const FilterCounts& counts) {
  return {.lines_copied = counted_up(std::int32_t{0}, counts.lines_copied),
          .eof_marks_removed = counted_up(std::int16_t{0}, counts.eof_marks_removed),
          .form_feeds_removed = counted_up(std::int16_t{0}, counts.form_feeds_removed)};
}

void draw_counters(Console& console, const FilterCounts& from, const FilterCounts& to,
                   std::uint64_t handled, unsigned char last_byte, CounterCells cells) {
  const std::uint64_t marks = to.eof_marks_removed - from.eof_marks_removed;
  const std::uint64_t feeds = to.form_feeds_removed - from.form_feeds_removed;
  const bool touched[counters] = {feeds > 0, marks > 0, handled > marks + feeds};
  const CounterView view = counter_view(to);
  const std::int32_t values[counters] = {view.form_feeds_removed, view.eof_marks_removed,
                                         view.lines_copied};
  const Counter last = counter_of(last_byte);
  for (int counter = 0; counter < counters; ++counter) {
    if (counter != last && touched[counter]) draw(console, places[counter], values[counter], cells);
  }
  if (touched[last]) draw(console, places[last], values[last], cells);
}

}  // namespace nublo
