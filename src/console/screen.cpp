/*
 * Keeps a grid of cells, stored row after row in one array, and a cursor counted from 1. A full
 * row leaves the cursor at column W+1, and the line end is made only when the next byte comes, so
 * filling row H-1 does not scroll by itself. Line ends scroll rows 1 to H-1 and leave row H in
 * place, while plain_line_feed scrolls the whole grid.
 */
#include "console/screen.h"

#include <algorithm>
#include <cstring>

namespace nublo {

Screen::Screen(int width, int height)
    : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height), blank) {}

void Screen::put_byte(std::uint8_t byte) {
  if (cursor_column_ == width_ + 1) line_end();
  cells_[static_cast<std::size_t>((cursor_row_ - 1) * width_ + (cursor_column_ - 1))] = byte;
  ++cursor_column_;
  changed();
}

void Screen::put_bytes(std::string_view bytes) {
  while (!bytes.empty()) {
    if (cursor_column_ == width_ + 1) line_end();
    // At least 1 after the line end above, so the loop always advances. With W = 80 and the cursor
    // in column 79, five bytes go in as 2, then 3 on the next row.
    const std::size_t room = static_cast<std::size_t>(width_ - cursor_column_ + 1);
    const std::size_t n = std::min(room, bytes.size());
    std::memcpy(
        &cells_[static_cast<std::size_t>((cursor_row_ - 1) * width_ + (cursor_column_ - 1))],
        bytes.data(), n);
    cursor_column_ += static_cast<int>(n);
    bytes.remove_prefix(n);
  }
  changed();
}

bool Screen::write_byte(std::uint8_t byte) {
  switch (byte) {
    case 7:
      return true;
    case 9:
      // A tab writes at least one blank: from column 8 it stops at 9, from column 9 at 17.
      do {
        put_byte(blank);
      } while ((cursor_column_ - 1) % 8 != 0);
      return false;
    case 10:
    case 13:
      line_end();
      return false;
    case 11:
      set_cursor(1, 1);
      return false;
    case 12:
      clear();
      return false;
    case 28:
      if (cursor_column_ < width_) {
        ++cursor_column_;
      } else if (cursor_row_ <= height_ - 2) {
        ++cursor_row_;
        cursor_column_ = 1;
      }
      changed();
      return false;
    case 29:
      if (cursor_column_ > 1) {
        // From W+1 the cursor steps back onto the last cell.
        --cursor_column_;
      } else if (cursor_row_ >= 2 && cursor_row_ <= height_ - 1) {
        --cursor_row_;
        cursor_column_ = width_;
      }
      changed();
      return false;
    case 30:
      // Row 1 has no row above it, and from row H the cursor does not climb into the scrolling
      // region.
      if (cursor_row_ >= 2 && cursor_row_ <= height_ - 1) --cursor_row_;
      changed();
      return false;
    case 31:
      if (cursor_row_ <= height_ - 2) ++cursor_row_;
      changed();
      return false;
    default:
      put_byte(byte);
      return false;
  }
}

void Screen::line_end() {
  cursor_column_ = 1;
  if (cursor_row_ <= height_ - 2) {
    ++cursor_row_;
  } else {
    scroll_region();
    cursor_row_ = height_ - 1;
  }
  changed();
}

void Screen::scroll_region() {
  const auto w = static_cast<std::size_t>(width_);
  const auto region_rows = static_cast<std::size_t>(height_ - 1);
  // Source and target overlap, hence memmove. With H = 25, rows 2 to 24 move to 1 to 23, and row
  // 24 is blanked.
  if (region_rows > 1) std::memmove(cells_.data(), cells_.data() + w, (region_rows - 1) * w);
  std::memset(cells_.data() + (region_rows - 1) * w, blank, w);
  changed();
}

// Keeps the column, unlike line_end.
void Screen::plain_line_feed() {
  if (cursor_row_ < height_) {
    ++cursor_row_;
  } else {
    const auto w = static_cast<std::size_t>(width_);
    std::memmove(cells_.data(), cells_.data() + w, (cells_.size() - w));
    std::memset(cells_.data() + cells_.size() - w, blank, w);
  }
  changed();
}

void Screen::clear() {
  std::fill(cells_.begin(), cells_.end(), blank);
  cursor_row_ = 1;
  cursor_column_ = 1;
  changed();
}

void Screen::set_cursor(int row, int column) {
  cursor_row_ = row;
  cursor_column_ = column;
  changed();
}

void Screen::set_cursor_shown(bool shown) {
  if (cursor_shown_ == shown) return;
  cursor_shown_ = shown;
  changed();
}

void Screen::set_cursor_shape(CursorShape shape) {
  if (cursor_shape_ == shape) return;
  cursor_shape_ = shape;
  changed();
}

void Screen::set_cell(int row, int column, std::uint8_t byte) {
  // The caller keeps the column within 1 to W: W+1 would name the next row's first cell.
  cells_[static_cast<std::size_t>((row - 1) * width_ + (column - 1))] = byte;
  changed();
}

void Screen::fill_row(int row, std::uint8_t byte) {
  std::memset(&cells_[static_cast<std::size_t>((row - 1) * width_)], byte,
              static_cast<std::size_t>(width_));
  changed();
}

void Screen::copy_from(const Screen& other) {
  // Both screens must have the same size, as width_ and height_ are not copied.
  std::copy(other.cells_.begin(), other.cells_.end(), cells_.begin());
  cursor_row_ = other.cursor_row_;
  cursor_column_ = other.cursor_column_;
  cursor_shown_ = other.cursor_shown_;
  cursor_shape_ = other.cursor_shape_;
  changed();
}

}  // namespace nublo
