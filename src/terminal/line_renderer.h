// The line renderer: shows the screen model on a terminal that cannot move
// its cursor or clear (TERM=dumb, or none named) as lines of text printed one
// below the other, in printable ASCII, CR and LF only. Pure: it builds bytes
// and sends nothing.
#pragma once

#include <string>

#include "console/screen.h"
#include "terminal/renderer.h"

namespace nublo {

/// Where the terminal's print position is: the line it is on, which model
/// row that line shows, and what stands on it.
struct PrintHead {
  int row = 0;       // the model row shown on the current line; 0: none yet
  int column = 0;    // characters from the start of the line to the cursor
  std::string line;  // what the current line shows, up to its last non-blank
};

/// Appends to `out` what shows `screen` after the frame `before` (null: none
/// of it is shown yet) on a terminal `columns` wide, and moves `head` along:
/// - a row that changed is printed on a new line below the current one, or
///   over the current line when that line shows it (after a CR, or only its
///   new end when just that changed); a row left blank is not printed unless
///   it is on the current line; blank rows between two rows printed one after
///   the other stand as empty lines;
/// - a row is printed up to its last non-blank cell, in ASCII stand-ins, and
///   at most `columns` - 1 cells, so that the terminal never wraps;
/// - when the model's cursor is shown, the terminal's cursor ends at its
///   column on a line showing its row: the row is printed again below when
///   it is not the current line.
void render_lines(const ShownFrame* before, const Screen& screen, int columns, PrintHead& head,
                  std::string& out);

/// Ends the drawing: a line end after the current line when anything stands
/// on it, so that what the terminal shows next starts on a line of its own.
void render_lines_handback(PrintHead& head, std::string& out);

}  // namespace nublo
