// Code page 437: the glyph each byte 0-255 shows on a PC text screen, as UTF-8
// and as a one-character ASCII stand-in, and the way back from a typed
// character to its byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nublo {

/// The Unicode character that shows byte `byte` on a PC screen. Byte 0 shows
/// as a blank (U+0020); no byte maps to a control character.
char32_t cp437_code_point(std::uint8_t byte);

/// The UTF-8 text of the glyph of `byte`: one to three bytes, never a control.
std::string_view cp437_utf8(std::uint8_t byte);

/// A printable ASCII character (32-126) that stands in for the glyph of
/// `byte` where UTF-8 cannot be shown: ASCII as itself, accented letters as
/// their base letter, lines and corners as - | = +, shades and blocks as #.
char cp437_ascii(std::uint8_t byte);

/// The byte 128-255 whose glyph is `code_point`, for turning typed non-ASCII
/// characters into bytes. The glyphs of 0-31 and 127 are not looked up, so a
/// typed symbol never becomes a control key.
std::optional<std::uint8_t> cp437_byte_for(char32_t code_point);

}  // namespace nublo
