// TerminalCaps: what the terminal can be sent, chosen from TERM and the
// locale: UTF-8 glyphs or ASCII stand-ins, and which cursor controls it has.
#pragma once

#include <string>

#include "console/screen.h"
#include "text/locale_text.h"

namespace nublo {

enum class GlyphSet : unsigned char {
  utf8,     // every glyph in UTF-8
  ascii,    // ASCII stand-ins
  charset,  // the locale's character set (text/locale_charset.h) where it has
            // the glyph, ASCII stand-ins for the rest
};

// How the cursor's shape is set.
enum class ShapeControl : unsigned char {
  decscusr,       // CSI n SP q, understood by xterm and its relatives
  linux_console,  // CSI ? n c of the Linux virtual console
  none,           // not at all
};

struct TerminalCaps {
  GlyphSet glyphs = GlyphSet::utf8;
  ShapeControl shapes = ShapeControl::decscusr;
  bool moves_cursor = true;       // understands cursor moves and clearing; if not, the
                                  // screen is shown as lines of text (line_renderer.h)
  bool hides_cursor = true;       // understands cursor hide and show
  bool resets_attributes = true;  // understands the attribute reset
  bool utf8_input = true;         // characters beyond ASCII arrive in UTF-8, not in the
                                  // locale's character set (ISO 8859-1 without one)
  // The locale's character set that GlyphSet::charset draws in and typed
  // characters arrive in, kept by the run; null for the other glyph sets.
  const SingleByteCharset* charset = nullptr;

  friend bool operator==(const TerminalCaps&, const TerminalCaps&) = default;
};

/// The caps for terminal type `term` (null when TERM is unset) in a locale
/// that is UTF-8 or not:
///
///   TERM                      glyphs          cursor shape   other controls
///   unset, empty, "dumb"      ASCII           none           none: lines of text
///   "linux", "linux-*"        UTF-8 / ASCII   CSI ? n c      xterm's
///   anything else             UTF-8 / ASCII   DECSCUSR       xterm's
///
/// "UTF-8 / ASCII": UTF-8 in a UTF-8 locale, ASCII stand-ins otherwise. The
/// locale alone says how typed characters arrive (UTF-8, or ISO 8859-1).
///
/// "Anything else" is xterm and its relatives (VTE, konsole, ...), tmux and
/// GNU screen (TERM screen*, tmux*) and rxvt: all understand cursor moves,
/// ED 2, SGR 0 and DECTCEM. A terminal without DECSCUSR (GNU screen, older
/// rxvt) skips it as an unknown control sequence; tmux passes it on.
///
/// The Linux console shows one glyph of its font per cell. Its built-in
/// font is code page 437 itself, with a Unicode map that holds every
/// character cp437_utf8() sends, and the 512-glyph fonts that distributions
/// load for UTF-8 keep that set, so in a UTF-8 locale every glyph goes out
/// in UTF-8. What the console cannot show is a character its font lacks (a
/// smaller font may lack some symbols or Greek letters): the kernel draws its
/// replacement glyph there, in that one cell, so the rest of the screen
/// stays in place; without knowing the font, no stand-in of ours does
/// better. Outside a UTF-8 locale the console may translate bytes above 127
/// by a code page of its own, so it gets ASCII stand-ins, as every terminal
/// does there.
///
/// A dumb terminal, or one not named, may understand no control sequence at
/// all: it gets printable ASCII, CR, LF and the bell, nothing else.
TerminalCaps caps_for(const char* term, bool utf8_locale);

/// caps_for() from this process's environment: TERM, and the encoding of
/// names that the locale was found to have. In a locale whose character set
/// has one byte per character (`names.charset`), that set's glyphs instead
/// of ASCII stand-ins, unless the terminal shows only lines of text.
TerminalCaps caps_from_environment(HostNames names);

/// Appends what sets the cursor's shape, when the terminal can set it.
void append_cursor_shape(std::string& out, const TerminalCaps& caps, CursorShape shape);

/// Appends what hands the terminal back at the end: default colours, the
/// cursor's default shape, the cursor shown.
void append_handback(std::string& out, const TerminalCaps& caps);

}  // namespace nublo
