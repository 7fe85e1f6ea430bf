#include "console/entry_view.h"

#include <algorithm>
#include <string>

namespace nublo {

EntryView::EntryView(const Screen& screen)
    : first_row_(screen.cursor_row()),
      // From row H the next row is made by scrolling the region, as a line end does there.
      next_row_(screen.cursor_row() == screen.height() ? screen.height() : screen.cursor_row() + 1),
      origin_column_(screen.cursor_column()),
      began_on_bottom_(screen.cursor_row() == screen.height()) {}

std::size_t EntryView::row_index(const Screen& screen, std::size_t position) const {
  return (static_cast<std::size_t>(origin_column_ - 1) + position) /
         static_cast<std::size_t>(screen.width());
}

EntryView::Cell EntryView::cell_of(const Screen& screen, std::size_t position) const {
  const auto width = static_cast<std::size_t>(screen.width());
  const std::size_t offset = static_cast<std::size_t>(origin_column_ - 1) + position;
  const std::size_t index = offset / width;
  const int column = static_cast<int>(offset % width) + 1;
  if (index == 0) return {first_row_, column};
  return {next_row_ + static_cast<int>(index) - 1, column};
}

void EntryView::scroll(Screen& screen) {
  screen.scroll_region();
  if (!began_on_bottom_) --first_row_;
  --next_row_;
}

EntryView::Cell EntryView::reach(Screen& screen, std::size_t position) {
  Cell cell = cell_of(screen, position);
  // The first row is where the prompt left the cursor and always exists;
  // every further row must lie on the region.
  while (row_index(screen, position) > 0 && cell.row > screen.height() - 1) {
    scroll(screen);
    cell = cell_of(screen, position);
  }
  return cell;
}

void EntryView::write_at(Screen& screen, std::size_t from, std::string_view bytes) {
  while (!bytes.empty()) {
    const Cell cell = reach(screen, from);
    const std::size_t room = static_cast<std::size_t>(screen.width() - cell.column + 1);
    const std::size_t n = std::min(room, bytes.size());
    // Rows that have scrolled off the top are passed over.
    if (cell.row >= 1) {
      screen.set_cursor(cell.row, cell.column);
      screen.put_bytes(bytes.substr(0, n));
    }
    from += n;
    bytes.remove_prefix(n);
  }
}

void EntryView::place_cursor(Screen& screen, const LineEntry& entry, std::size_t position) {
  const Cell cell = reach(screen, position);
  // A position on a row that has scrolled off the top leaves the cursor on row 1.
  const int row = std::max(cell.row, 1);
  if (cell.column == 1 && row_index(screen, position) > 0 && cell.row >= 1) {
    // The cursor would stand after a full row: it goes to the next row, and
    // the cell there shows the byte at the position, or a blank at the end.
    const std::uint8_t byte = position < entry.entry_text.size()
                                  ? static_cast<std::uint8_t>(entry.entry_text[position])
                                  : Screen::blank;
    screen.set_cursor(row, 1);
    screen.put_byte(byte);
  }
  screen.set_cursor(row, cell.column);
}

void EntryView::show(Screen& screen, const LineEntry& entry,
                     std::optional<std::size_t> changed_from) {
  const std::string_view text = entry.entry_text;
  if (changed_from) {
    const std::size_t from = std::min(*changed_from, text.size());
    write_at(screen, from, text.substr(from));
    if (shown_length_ > text.size()) {
      write_at(screen, text.size(), std::string(shown_length_ - text.size(), ' '));
    }
    shown_length_ = text.size();
  }
  place_cursor(screen, entry, entry.entry_index);
}

void EntryView::end_with_enter(Screen& screen, const LineEntry& entry) {
  place_cursor(screen, entry, entry.entry_text.size());
  place_cursor(screen, entry, entry.entry_index);
}

}  // namespace nublo
