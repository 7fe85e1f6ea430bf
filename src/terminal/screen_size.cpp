/*
 * Picks the model's height by rows alone: 49 gives 43, 24 gives 25.
 */
#include "terminal/screen_size.h"

namespace nublo {

ScreenSize choose_screen_size(int /*columns*/, int rows) {
  ScreenSize size;
  size.width = 80;
  size.height = rows >= 50 ? 50 : rows >= 43 ? 43 : 25;
  return size;
}

}  // namespace nublo
