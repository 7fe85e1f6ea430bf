// The function-key label line on the bottom row: drawing it and blanking it.
// Whether it is shown is the console's state; this only writes the row.
#pragma once

#include "console/screen.h"

namespace nublo {

// Row H as W/8 fields of 8 columns, one per function key from 1 on: the key's
// number followed by blanks. The cursor does not move.
void draw_label_line(Screen& screen);

// Row H blank. The cursor does not move.
void blank_label_line(Screen& screen);

}  // namespace nublo
