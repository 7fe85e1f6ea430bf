#include "terminal/line_renderer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "text/cp437.h"

namespace nublo {

namespace {

// A row of cells as a line shows it: ASCII stand-ins, up to the last
// non-blank of its first `limit` cells.
std::string line_text(const std::uint8_t* cells, int limit) {
  std::string text;
  for (int c = 0; c < limit; ++c) text += cp437_ascii(cells[c]);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The character at `index` of a line: blanks after its end.
char char_or_blank(const std::string& line, std::size_t index) {
  return index < line.size() ? line[index] : ' ';
}

// Prints `line` from the head's column up to `end` (blanks past its end).
void print_to(PrintHead& head, const std::string& line, std::size_t end, std::string& out) {
  for (auto i = static_cast<std::size_t>(head.column); i < end; ++i) out += char_or_blank(line, i);
  head.column = static_cast<int>(end);
}

// Puts the cursor at `column` of the current line: forward by printing what
// stands there, back by a CR and printing up to it.
void move_to(PrintHead& head, int column, std::string& out) {
  if (column < head.column) {
    out += '\r';
    head.column = 0;
  }
  print_to(head, head.line, static_cast<std::size_t>(column), out);
}

// Makes the current line show `text`: from the first character that
// differs on, blanks over what stood beyond its end.
void print_over(PrintHead& head, const std::string& text, std::string& out) {
  const std::size_t end = std::max(head.line.size(), text.size());
  std::size_t first = 0;
  while (first < end && char_or_blank(head.line, first) == char_or_blank(text, first)) ++first;
  if (first == end) return;
  move_to(head, static_cast<int>(std::min(first, static_cast<std::size_t>(head.column))), out);
  print_to(head, text, end, out);
  head.line = text;
}

// Starts the line for `row` below the current one; when every row between
// them is blank, they stand as empty lines.
void start_line(PrintHead& head, const Screen& screen, int row, std::string& out) {
  if (head.row != 0) {
    int line_ends = 1;
    if (row > head.row) {
      line_ends = row - head.row;
      for (int r = head.row + 1; r < row; ++r) {
        if (!line_text(screen.row_cells(r), screen.width()).empty()) line_ends = 1;
      }
    }
    out += '\r';
    for (int k = 0; k < line_ends; ++k) out += '\n';
  }
  head.row = row;
  head.column = 0;
  head.line.clear();
}

}  // namespace

void render_lines(const ShownFrame* before, const Screen& screen, int columns, PrintHead& head,
                  std::string& out) {
  const int limit = std::clamp(columns - 1, 1, screen.width());
  const bool known =
      before != nullptr && before->width == screen.width() && before->height == screen.height();
  for (int r = 1; r <= screen.height(); ++r) {
    const std::string text = line_text(screen.row_cells(r), limit);
    if (r == head.row) {
      print_over(head, text, out);
      continue;
    }
    const bool changed =
        !known ||
        text != line_text(&before->cells[static_cast<std::size_t>((r - 1) * before->width)], limit);
    if (!changed || text.empty()) continue;
    start_line(head, screen, r, out);
    print_over(head, text, out);
  }
  if (!screen.cursor_shown()) return;
  if (screen.cursor_row() != head.row) {
    start_line(head, screen, screen.cursor_row(), out);
    print_over(head, line_text(screen.row_cells(screen.cursor_row()), limit), out);
  }
  move_to(head, std::min(screen.cursor_column() - 1, limit), out);
}

void render_lines_handback(PrintHead& head, std::string& out) {
  if (!head.line.empty() || head.column != 0) out += "\r\n";
  head = PrintHead{};
}

}  // namespace nublo
