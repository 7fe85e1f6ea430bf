// EntryView: shows a LineEntry on the Screen from the cell where the entry
// began, wrapping at the right edge and following the entry when the scrolling
// region moves. It only writes into the Screen model; a Display shows that.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "console/line_entry.h"
#include "console/screen.h"

namespace nublo {

class EntryView {
 public:
  // The entry begins at the screen's cursor, where the prompt left it (column
  // W+1 included: the entry then begins in column 1 of the next row).
  explicit EntryView(const Screen& screen);

  // Brings the screen up to date with the entry after a change: the text is
  // written again from `changed_from` to its end, the cells it no longer
  // covers are blanked, and the cursor goes to the cell of `entry_index`.
  // Without `changed_from` only the cursor moves. A cursor cell just past a
  // full row is made to exist: the region scrolls when that row is past the
  // region's last row, and the byte there (a blank at the end) is written.
  void show(Screen& screen, const LineEntry& entry, std::optional<std::size_t> changed_from);
  void show(Screen& screen, const LineEntry& entry, const EditResult& result) {
    show(screen, entry, result.changed_from);
  }

  // Enter: the cursor goes along the text to its end, then back onto the cell
  // of `entry_index`, where the line end that follows starts.
  void end_with_enter(Screen& screen, const LineEntry& entry);

  // The cell of position 0's row and of its first column. The row goes up as
  // the region scrolls and is below 1 once it has scrolled off the top.
  int origin_row() const { return first_row_; }
  int origin_column() const { return origin_column_; }

 private:
  struct Cell {
    int row;
    int column;
  };

  // The row (counting from the entry's first row) and the cell of a position.
  std::size_t row_index(const Screen& screen, std::size_t position) const;
  Cell cell_of(const Screen& screen, std::size_t position) const;
  // The cell of a position, scrolling the region until that cell is on it.
  Cell reach(Screen& screen, std::size_t position);
  void scroll(Screen& screen);
  // Puts bytes into the cells of the positions from `from` on.
  void write_at(Screen& screen, std::size_t from, std::string_view bytes);
  void place_cursor(Screen& screen, const LineEntry& entry, std::size_t position);

  int first_row_;         // the row the entry began on
  int next_row_;          // the entry's second row, below the first or, from row H, on the region
  int origin_column_;     // 1 to W+1
  bool began_on_bottom_;  // the entry began on row H, which never scrolls
  std::size_t shown_length_ = 0;
};

}  // namespace nublo
