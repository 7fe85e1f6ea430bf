// The frame renderer: the bytes that bring the terminal from what it shows to
// what the screen model holds. Pure: it builds bytes and sends nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/screen.h"
#include "terminal/screen_size.h"
#include "terminal/terminal_caps.h"

namespace nublo {

/// What the terminal shows after the frames sent so far: a copy of the
/// model as it was drawn, on a terminal of `size`.
struct ShownFrame {
  TerminalSize size;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> cells;  // row by row, width by height
  int cursor_row = 1;
  int cursor_column = 1;
  bool cursor_shown = false;
  CursorShape cursor_shape = CursorShape::underline;
};

/// Appends to `out` the bytes that turn the terminal from `before` into
/// `screen` on a terminal of `size`. Only changed cells are drawn, in runs
/// along a row, each after a cursor move; cells beyond the terminal's size
/// are left out. With `before` null, or drawn for another size, the
/// terminal's state is not known: it is cleared and everything is drawn.
/// The cursor ends hidden, or shown with the model's shape at the model's
/// cursor (column W+1 shown at column W, clipped to the terminal).
void render_frame(const ShownFrame* before, const Screen& screen, TerminalSize size,
                  const TerminalCaps& caps, std::string& out);

/// Makes `shown` what the terminal shows once the frame of `screen` is out.
/// Reuses the storage of `shown`.
void take_frame(ShownFrame& shown, const Screen& screen, TerminalSize size);

/// Appends what ends the run's drawing: the cursor at the model's cursor,
/// shown, with the terminal's default shape, and the default colours.
void render_handback(const Screen& screen, TerminalSize size, const TerminalCaps& caps,
                     std::string& out);

}  // namespace nublo
