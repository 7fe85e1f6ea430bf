// Which extended keys the key poll reports; the others it takes out of the
// queue and drops.
#pragma once

#include "console/pc_key.h"

namespace nublo {

// F1 to F12 alone or with Shift, Ctrl or Alt; Home, End, PgUp, PgDn, Ins, Del
// and the arrows; Ctrl with Left, Right, Home, End or PgDn; Shift+Tab; Alt
// with a letter or a key of the top row; Ctrl+2; Ctrl+PrtSc.
constexpr bool poll_reports(PcKey key) {
  if (!key.extended) return true;
  const int c = key.code;
  return (c >= 59 && c <= 68) || (c >= 84 && c <= 113) || (c >= 133 && c <= 140) ||  // F keys
         c == 71 || c == 72 || c == 73 || c == 75 || c == 77 || c == 79 || c == 80 ||
         c == 81 || c == 82 || c == 83 ||                               // editing keys
         (c >= 115 && c <= 119) ||                                      // Ctrl+Left .. Ctrl+Home
         c == 15 ||                                                     // Shift+Tab
         (c >= 16 && c <= 25) || (c >= 30 && c <= 38) || (c >= 44 && c <= 50) ||  // Alt+letter
         (c >= 120 && c <= 131) ||                                      // Alt+1 .. Alt+=
         c == 3 ||                                                      // Ctrl+2
         c == 114;                                                      // Ctrl+PrtSc
}

}  // namespace nublo
