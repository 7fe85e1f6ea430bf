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

/// W is 80 when the terminal has at least 80 columns, otherwise 40. H is 50,
/// 43 or 25, the largest that fits, otherwise 25. Rows and columns the
/// terminal lacks stay in the model and are not shown.
ScreenSize choose_screen_size(int columns, int rows);

}  // namespace nublo
