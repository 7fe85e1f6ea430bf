// The function-key label line on the bottom row: one field of 8 columns for
// each function key, the key's number followed by blanks.
#pragma once

#include "console/screen.h"

namespace nublo {

void draw_label_line(Screen& screen);

}  // namespace nublo
