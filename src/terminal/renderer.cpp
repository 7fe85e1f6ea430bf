/*
 * Compares the cells last drawn with the model's and appends bytes for the difference.
 * TerminalDisplay passes its ShownFrame to render_frame(), then updates it with take_frame();
 * skipping that copy would make the next comparison wrong. Within a frame the cursor is hidden
 * first, an unusable old state is cleared, rows are drawn, and the cursor's shape, position and
 * visibility come last.
 */
#include "terminal/renderer.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "terminal/sequences.h"
#include "text/cp437.h"
#include "text/locale_charset.h"

namespace nublo {

namespace {

// Unchanged cells up to this many between two changed ones are drawn again
// rather than skipped with a cursor move, which costs more bytes.
constexpr int max_gap = 3;

void append_glyph(std::string& out, std::uint8_t byte, const TerminalCaps& caps) {
  if (caps.glyphs == GlyphSet::utf8) {
    out += cp437_utf8(byte);
    return;
  }
  // The glyphs of 0-31 and 127 are no characters of a set: stand-ins.
  if (caps.glyphs == GlyphSet::charset && byte >= 0x80) {
    if (const SingleByteCharset* charset = caps.charset) {
      if (const std::optional<std::uint8_t> spelled = charset->from_cp437(byte)) {
        out += static_cast<char>(*spelled);
        return;
      }
    }
  }
  out += cp437_ascii(byte);
}

// The terminal cell that shows the model's cursor.
void append_cursor_move(std::string& out, const Screen& screen, TerminalSize size) {
  // The inner max keeps each upper bound at 1 or more, as std::clamp is undefined with crossed
  // bounds. Column 81 of an 80-wide model becomes 80, or 79 on a 79-column terminal.
  const int row = std::clamp(screen.cursor_row(), 1, std::max(1, size.rows));
  const int column =
      std::clamp(screen.cursor_column(), 1, std::max(1, std::min(screen.width(), size.columns)));
  seq::append_cursor_to(out, row, column);
}

// Draws the changed cells of one row: `old_row` null means every cell other
// than a blank has changed (the terminal was just cleared).
void render_row(std::string& out, int row, const std::uint8_t* new_row, const std::uint8_t* old_row,
                int columns, const TerminalCaps& caps) {
  auto changed = [&](int c) {
    return old_row == nullptr ? new_row[c] != Screen::blank : new_row[c] != old_row[c];
  };
  int c = 0;
  while (c < columns) {
    if (!changed(c)) {
      ++c;
      continue;
    }
    const int start = c;
    int end = c + 1;  // one past the last changed cell of the run
    // `end` moves only past a changed cell, so no run ends in unchanged ones. Changes at indexes 0
    // and 4 join, since 4 - 1 is 3; with 0 and 5 the second starts its own run.
    for (int k = end; k < columns && k - end <= max_gap; ++k) {
      if (changed(k)) end = k + 1;
    }
    seq::append_cursor_to(out, row, start + 1);
    for (int k = start; k < end; ++k) append_glyph(out, new_row[k], caps);
    c = end;
  }
}

}  // namespace

void render_frame(const ShownFrame* before, const Screen& screen, TerminalSize size,
                  const TerminalCaps& caps, std::string& out) {
  // Old rows are found by the old width, so other dimensions rule out a comparison.
  const bool known = before != nullptr && before->size == size && before->width == screen.width() &&
                     before->height == screen.height();
  const bool hide = !screen.cursor_shown() && (!known || before->cursor_shown);
  if (caps.hides_cursor && hide) out += seq::hide_cursor;
  if (!known) {
    // Reset before clearing, which fills the screen with the current colours.
    if (caps.resets_attributes) out += seq::reset_attributes;
    out += seq::clear_screen;
  }

  // Taken after the hide and clear bytes, so only drawn cells count. Drawing moves the terminal's
  // cursor, which must then be put back even if the model's stayed.
  const std::size_t before_length = out.size();
  const int rows = std::min(screen.height(), size.rows);
  const int columns = std::min(screen.width(), size.columns);
  for (int r = 1; r <= rows; ++r) {
    const std::uint8_t* old_row =
        known ? &before->cells[static_cast<std::size_t>((r - 1) * before->width)] : nullptr;
    render_row(out, r, screen.row_cells(r), old_row, columns, caps);
  }
  const bool drew_cells = out.size() != before_length;

  if (!screen.cursor_shown()) return;
  const bool showing = !known || !before->cursor_shown;
  // `before` is read only when `showing` is false, which implies it is not null.
  if (showing || before->cursor_shape != screen.cursor_shape()) {
    append_cursor_shape(out, caps, screen.cursor_shape());
  }
  const bool moved = known && (before->cursor_row != screen.cursor_row() ||
                               before->cursor_column != screen.cursor_column());
  if (!known || drew_cells || moved || showing) append_cursor_move(out, screen, size);
  if (caps.hides_cursor && showing) out += seq::show_cursor;
}

void take_frame(ShownFrame& shown, const Screen& screen, TerminalSize size) {
  shown.size = size;
  shown.width = screen.width();
  shown.height = screen.height();
  // Copies cells beyond the terminal's edge too, and needs the model's rows contiguous in memory.
  const std::uint8_t* first = screen.row_cells(1);
  shown.cells.assign(first, first + static_cast<std::size_t>(screen.width()) *
                                        static_cast<std::size_t>(screen.height()));
  shown.cursor_row = screen.cursor_row();
  shown.cursor_column = screen.cursor_column();
  shown.cursor_shown = screen.cursor_shown();
  shown.cursor_shape = screen.cursor_shape();
}

void render_handback(const Screen& screen, TerminalSize size, const TerminalCaps& caps,
                     std::string& out) {
  // Draws no cells: finish() builds the last frame before this.
  append_cursor_move(out, screen, size);
  append_handback(out, caps);
}

}  // namespace nublo
