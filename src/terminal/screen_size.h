// The terminal's size in character cells, and the screen model's size chosen
// from it.
#pragma once

namespace nublo {

/// What the terminal shows: columns and rows, as it reports them.
struct TerminalSize {
  int columns = 0;
  int rows = 0;

  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

/// The size of the screen model: W by H.
struct ScreenSize {
  int width = 80;
  int height = 25;

  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

/// W is always 80, the width the run's layout is made for, whatever the
/// terminal's columns. H is 50, 43 or 25, the largest that fits, otherwise
/// 25. Rows and columns the terminal lacks stay in the model and are not
/// shown: a 79-column terminal shows columns 1 to 79, and a resize shows the
/// rest.
ScreenSize choose_screen_size(int columns, int rows);

}  // namespace nublo
