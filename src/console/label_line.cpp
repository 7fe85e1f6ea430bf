#include "console/label_line.h"

namespace nublo {

void draw_label_line(Screen& screen) {
  const int row = screen.height();
  screen.fill_row(row, Screen::blank);
  const int fields = screen.width() / 8;
  for (int key = 1; key <= fields; ++key) {
    const int column = (key - 1) * 8 + 1;
    if (key >= 10) {
      screen.set_cell(row, column, static_cast<std::uint8_t>('0' + key / 10));
      screen.set_cell(row, column + 1, static_cast<std::uint8_t>('0' + key % 10));
    } else {
      screen.set_cell(row, column, static_cast<std::uint8_t>('0' + key));
    }
  }
}

}  // namespace nublo
