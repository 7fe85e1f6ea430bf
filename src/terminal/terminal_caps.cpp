/*
 * Turns TERM and the locale's encoding into a TerminalCaps, and those caps into cursor and reset
 * sequences. caps_from_environment() builds on caps_for() and changes only the glyph choice. The
 * append functions skip each control that the caps rule out.
 */
#include "terminal/terminal_caps.h"

#include <cstdlib>
#include <string_view>

#include "terminal/sequences.h"

namespace nublo {

TerminalCaps caps_for(const char* term, bool utf8_locale) {
  TerminalCaps caps;
  caps.glyphs = utf8_locale ? GlyphSet::utf8 : GlyphSet::ascii;
  caps.utf8_input = utf8_locale;
  // A string_view must not be built from a null pointer.
  const std::string_view name = term == nullptr ? std::string_view{} : std::string_view{term};
  if (name.empty() || name == "dumb") {
    // Replaces UTF-8 glyphs too, while utf8_input keeps following the locale.
    caps.glyphs = GlyphSet::ascii;
    caps.shapes = ShapeControl::none;
    caps.moves_cursor = false;
    caps.hides_cursor = false;
    caps.resets_attributes = false;
  } else if (name == "linux" || name.starts_with("linux-")) {
    caps.shapes = ShapeControl::linux_console;
  }
  return caps;
}

TerminalCaps caps_from_environment(HostNames names) {
  TerminalCaps caps = caps_for(std::getenv("TERM"), names.encoding == LocaleEncoding::utf8);
  // Dumb terminals have ASCII glyphs here as well; the moves_cursor test keeps them out.
  if (names.encoding == LocaleEncoding::charset && caps.glyphs == GlyphSet::ascii &&
      caps.moves_cursor && names.charset != nullptr) {
    caps.glyphs = GlyphSet::charset;
    caps.charset = names.charset;
  }
  return caps;
}

void append_cursor_shape(std::string& out, const TerminalCaps& caps, CursorShape shape) {
  const bool block = shape == CursorShape::block;
  switch (caps.shapes) {
    case ShapeControl::decscusr:
      out += block ? seq::cursor_block : seq::cursor_underline;
      break;
    case ShapeControl::linux_console:
      out += block ? seq::linux_cursor_lower_half : seq::linux_cursor_underline;
      break;
    case ShapeControl::none:
      break;
  }
}

// Gives at most 15 bytes (4 + 5 + 6), within the 48-byte buffers Terminal copies it into; beyond
// 48 it would be cut short there.
void append_handback(std::string& out, const TerminalCaps& caps) {
  if (caps.resets_attributes) out += seq::reset_attributes;
  switch (caps.shapes) {
    case ShapeControl::decscusr:
      out += seq::cursor_default_shape;
      break;
    case ShapeControl::linux_console:
      out += seq::linux_cursor_default_shape;
      break;
    case ShapeControl::none:
      break;
  }
  if (caps.hides_cursor) out += seq::show_cursor;
}

}  // namespace nublo
