/*
 * Asks iconv about each of the 256 byte values in turn and keeps the answers in tables, so that
 * the lookups at the end need one array access and one test each. A set is refused before its code
 * page 437 tables are filled. An entry without a counterpart is 0 in the character table and -1 in
 * the other two.
 */
#include "text/locale_charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "text/cp437.h"

namespace nublo {
namespace {

// What iconv makes of one byte: its character, a byte the set leaves
// undefined, or the start of a character of several bytes.
struct Decoded {
  enum { character, undefined, longer } kind;
  char32_t c = 0;
};

Decoded decode_one(iconv_t from, std::uint8_t byte) {
  char in[1] = {static_cast<char>(byte)};
  char* in_at = in;
  std::size_t in_left = 1;
  unsigned char out[8] = {};
  char* out_at = reinterpret_cast<char*>(out);
  std::size_t out_left = sizeof out;
  // Puts the descriptor back in its initial state, so that an unfinished byte from the call before
  // cannot change what this one means.
  iconv(from, nullptr, nullptr, nullptr, nullptr);
  if (iconv(from, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) {
    // EINVAL means that the input ended inside a character, so more bytes belong to it; other
    // errors count as an undefined byte.
    return {errno == EINVAL ? Decoded::longer : Decoded::undefined};
  }
  // One character is exactly four bytes of UTF-32. Any other amount, such as none for a shift
  // code, is no single character, and read() then refuses the set.
  if (in_left != 0 || sizeof out - out_left != 4) return {Decoded::longer};
  // UTF-32 big-endian: no byte-order mark, one character.
  return {Decoded::character,
          static_cast<char32_t>(out[0]) << 24 | static_cast<char32_t>(out[1]) << 16 |
              static_cast<char32_t>(out[2]) << 8 | static_cast<char32_t>(out[3])};
}

}  // namespace

std::optional<SingleByteCharset> SingleByteCharset::read(const char* codeset) {
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0) return std::nullopt;
  const iconv_t from = iconv_open("UTF-32BE", codeset);
  if (from == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  SingleByteCharset charset;
  bool one_byte_each = true;
  bool ascii = true;
  bool beyond_ascii = false;
  for (int byte = 0; byte < 256; ++byte) {
    const Decoded decoded = decode_one(from, static_cast<std::uint8_t>(byte));
    if (decoded.kind == Decoded::longer) one_byte_each = false;
    // An undefined byte below 0x80 becomes 0 and so fails the ASCII test, except byte 0, whose
    // character is 0 anyway.
    const char32_t c = decoded.kind == Decoded::character ? decoded.c : 0;
    if (byte < 0x80 && c != static_cast<char32_t>(byte)) ascii = false;
    if (byte >= 0x80 && c != 0) beyond_ascii = true;
    charset.characters_[static_cast<std::size_t>(byte)] = c;
  }
  iconv_close(from);
  // ASCII alone (the C locale's set) is left to the names' bytes.
  if (!one_byte_each || !ascii || !beyond_ascii) return std::nullopt;
  for (int byte = 0; byte < 256; ++byte) {
    charset.from_cp437_[static_cast<std::size_t>(byte)] = byte < 0x80 ? byte : -1;
    charset.to_cp437_[static_cast<std::size_t>(byte)] = byte < 0x80 ? byte : -1;
  }
  for (int byte = 0x80; byte < 256; ++byte) {
    const char32_t c = charset.characters_[static_cast<std::size_t>(byte)];
    if (c == 0) continue;
    if (const std::optional<std::uint8_t> cp437 = cp437_byte_for(c)) {
      // In ISO 8859-1 byte 0xE9 is U+00E9, which code page 437 has at 130: to_cp437_[0xE9] becomes
      // 130 and from_cp437_[130] becomes 0xE9.
      charset.to_cp437_[static_cast<std::size_t>(byte)] = *cp437;
      charset.from_cp437_[*cp437] = static_cast<std::int16_t>(byte);
    }
  }
  return charset;
}

std::optional<char32_t> SingleByteCharset::character(std::uint8_t byte) const {
  const char32_t c = characters_[byte];
  // Only for byte 0 is a stored 0 a real character.
  if (c == 0 && byte != 0) return std::nullopt;
  return c;
}

std::optional<std::uint8_t> SingleByteCharset::from_cp437(std::uint8_t cp437) const {
  const std::int16_t byte = from_cp437_[cp437];
  if (byte < 0) return std::nullopt;
  return static_cast<std::uint8_t>(byte);
}

std::optional<std::uint8_t> SingleByteCharset::to_cp437(std::uint8_t byte) const {
  const std::int16_t cp437 = to_cp437_[byte];
  if (cp437 < 0) return std::nullopt;
  return static_cast<std::uint8_t>(cp437);
}

}  // namespace nublo
