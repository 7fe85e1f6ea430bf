// Screen: the text screen as a grid of W by H byte cells with a cursor, the
// scrolling region (rows 1 to H-1) and the bottom row outside it. Pure model:
// it does no I/O; a Display shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nublo {

enum class CursorShape : std::uint8_t { underline, block };

class Screen {
 public:
  static constexpr std::uint8_t blank = 32;

  Screen(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  // Rows and columns count from 1.
  std::uint8_t cell(int row, int column) const {
    return cells_[static_cast<std::size_t>((row - 1) * width_ + (column - 1))];
  }
  const std::uint8_t* row_cells(int row) const {
    return &cells_[static_cast<std::size_t>((row - 1) * width_)];
  }
  std::string_view row_text(int row) const {
    return {reinterpret_cast<const char*>(row_cells(row)), static_cast<std::size_t>(width_)};
  }

  int cursor_row() const { return cursor_row_; }
  // 1 to W+1; W+1 means the row is full and the next byte goes to the next row.
  int cursor_column() const { return cursor_column_; }
  bool cursor_shown() const { return cursor_shown_; }
  CursorShape cursor_shape() const { return cursor_shape_; }

  // Raised on every change of cells, cursor or its look, so a display can tell
  // cheaply whether anything needs drawing.
  std::uint64_t generation() const { return generation_; }

  // Puts the byte into the cell at the cursor (after a line end when the row
  // is full) and moves the cursor on. Control bytes are not interpreted.
  void put_byte(std::uint8_t byte);
  // The same for a run of bytes, in one step where it fits on the row.
  void put_bytes(std::string_view bytes);
  // Writes a byte with the console's control bytes acting (7, 9, 10-13,
  // 28-31). Returns true when the byte asks for a beep.
  bool write_byte(std::uint8_t byte);

  void line_end();
  void clear();
  void set_cursor(int row, int column);
  void set_cursor_shown(bool shown);
  void set_cursor_shape(CursorShape shape);
  void set_cell(int row, int column, std::uint8_t byte);
  void fill_row(int row, std::uint8_t byte);
  // Scrolls rows 1 to H-1 up by one; row H-1 becomes blank.
  void scroll_region();
  // A line feed of plain output, as a terminal does it: the cursor goes down
  // one row and keeps its column; on row H the whole screen, row H included,
  // scrolls up by one instead and the cursor stays.
  void plain_line_feed();
  // Takes the cells and the cursor of a screen of the same size, as a change.
  void copy_from(const Screen& other);

 private:
  void changed() { ++generation_; }

  int width_;
  int height_;
  std::vector<std::uint8_t> cells_;
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool cursor_shown_ = false;
  CursorShape cursor_shape_ = CursorShape::underline;
  std::uint64_t generation_ = 0;
};

}  // namespace nublo
