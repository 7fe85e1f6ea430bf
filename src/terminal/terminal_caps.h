// TerminalCaps: what the terminal can be sent, chosen from TERM and the
// locale: UTF-8 glyphs or ASCII stand-ins, and which cursor controls it has.
#pragma once

#include <string>

#include "console/screen.h"

namespace nublo {

enum class GlyphSet : unsigned char { utf8, ascii };

// How the cursor's shape is set.
enum class ShapeControl : unsigned char {
  decscusr,       // CSI n SP q, understood by xterm and its relatives
  linux_console,  // CSI ? n c of the Linux virtual console
  none,           // not at all
};

struct TerminalCaps {
  GlyphSet glyphs = GlyphSet::utf8;
  ShapeControl shapes = ShapeControl::decscusr;
  bool hides_cursor = true;       // understands cursor hide and show
  bool resets_attributes = true;  // understands the attribute reset
  bool utf8_input = true;         // characters beyond ASCII arrive in UTF-8, not ISO 8859-1

  friend bool operator==(const TerminalCaps&, const TerminalCaps&) = default;
};

/// Whether the character set in force is UTF-8: the first of LC_ALL,
/// LC_CTYPE and LANG that is set and not empty names UTF-8 (or utf8, in any
/// case). Null arguments stand for unset variables.
bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

/// The caps for terminal type `term` (null when TERM is unset) in a locale
/// that is UTF-8 or not; the locale alone says how typed characters arrive.
/// TERM unset, empty or "dumb": ASCII stand-ins and no sequences beyond
/// cursor moves and clearing. "linux" (and "linux-*"): the console's own
/// cursor shapes. Anything else: xterm's controls.
TerminalCaps caps_for(const char* term, bool utf8_locale);

/// caps_for() from this process's environment.
TerminalCaps caps_from_environment();

/// Appends what sets the cursor's shape, when the terminal can set it.
void append_cursor_shape(std::string& out, const TerminalCaps& caps, CursorShape shape);

/// Appends what hands the terminal back at the end: default colours, the
/// cursor's default shape, the cursor shown.
void append_handback(std::string& out, const TerminalCaps& caps);

}  // namespace nublo
