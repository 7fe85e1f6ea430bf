/*
 * Blanks the bottom row before writing each number cell by cell, so no older digits survive beside
 * the new ones.
 */
#include "console/label_line.h"

#include <charconv>

namespace nublo {

void draw_label_line(Screen& screen) {
  const int row = screen.height();
  screen.fill_row(row, Screen::blank);
  const int fields = screen.width() / 8;
  for (int key = 1; key <= fields; ++key) {
    char digits[4];
    const auto end = std::to_chars(digits, digits + sizeof digits, key).ptr;
    // Key 10 starts at 9 * 8 + 1 = 73.
    int column = (key - 1) * 8 + 1;
    for (const char* d = digits; d != end; ++d) {
      screen.set_cell(row, column++, static_cast<std::uint8_t>(*d));
    }
  }
}

void blank_label_line(Screen& screen) { screen.fill_row(screen.height(), Screen::blank); }

}  // namespace nublo
