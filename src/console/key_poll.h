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
  switch (key.code) {
    case scan::f11:
    case scan::f12:
    case scan::home:
    case scan::up:
    case scan::page_up:
    case scan::left:
    case scan::right:
    case scan::end:
    case scan::down:
    case scan::page_down:
    case scan::ins:
    case scan::del:
    case scan::ctrl_left:
    case scan::ctrl_right:
    case scan::ctrl_end:
    case scan::ctrl_page_down:
    case scan::ctrl_home:
    case scan::shift_tab:
    case scan::ctrl_2:
    case scan::ctrl_prtsc:
      return true;
    default:
      break;
  }
  return scan::f1_to_f10.holds(key.code) || is_modified_function_key(key.code) ||
         is_alt_character_key(key.code);
}

}  // namespace nublo
