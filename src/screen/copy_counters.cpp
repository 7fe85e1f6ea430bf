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

enum class Counter { form_feeds, eof_marks, lines };

Counter counter_of(unsigned char byte) {
  if (byte == 12) return Counter::form_feeds;
  if (byte == 26) return Counter::eof_marks;
  return Counter::lines;
}

void draw(Console& console, Counter counter, std::int32_t value, CounterCells cells) {
  std::string text(number_text(value).view());
  if (cells == CounterCells::padded) text.resize(sizeof(NumberText::bytes), ' ');
  const auto write = [&] { console.write_line(text); };
  switch (counter) {
    case Counter::form_feeds:
      call_at(Site::ff_redraw_move, [&] { console.move_cursor(ff_row, ff_column); });
      call_at(Site::ff_redraw, write);
      break;
    case Counter::eof_marks:
      call_at(Site::eof_redraw_move, [&] { console.move_cursor(eof_row, eof_column); });
      call_at(Site::eof_redraw, write);
      break;
    case Counter::lines:
      call_at(Site::lines_redraw_move, [&] { console.move_cursor(lines_row, lines_column); });
      call_at(Site::lines_redraw, write);
      break;
  }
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
  const std::uint64_t form_feeds = to.form_feeds_removed - from.form_feeds_removed;
  const CounterView view = counter_view(to);
  const auto touched = [&](Counter counter) {
    switch (counter) {
      case Counter::form_feeds:
        return form_feeds > 0;
      case Counter::eof_marks:
        return marks > 0;
      case Counter::lines:
        return handled > marks + form_feeds;
    }
    return false;
  };
  const auto value = [&](Counter counter) -> std::int32_t {
    switch (counter) {
      case Counter::form_feeds:
        return view.form_feeds_removed;
      case Counter::eof_marks:
        return view.eof_marks_removed;
      case Counter::lines:
        return view.lines_copied;
    }
    return 0;
  };
  const Counter last = counter_of(last_byte);
  for (const Counter counter : {Counter::form_feeds, Counter::eof_marks, Counter::lines}) {
    if (counter != last && touched(counter)) draw(console, counter, value(counter), cells);
  }
  if (touched(last)) draw(console, last, value(last), cells);
}

}  // namespace nublo
