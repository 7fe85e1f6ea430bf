#include "text/cp437.h"

#include <array>

namespace nublo {

namespace {

// Bytes 0-31 and 127: the PC's graphic symbols (0 shows as a blank).
constexpr std::array<char32_t, 32> low_glyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //  0- 7
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //  8-15
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16-23
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24-31
};
constexpr char32_t house_glyph = 0x2302;  // 127

// Bytes 128-255: accented letters, currency, line drawing, blocks, Greek and
// mathematical signs; 255 is the no-break space.
constexpr std::array<char32_t, 128> high_glyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128-135
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136-143
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144-151
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152-159
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160-167
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168-175
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176-183
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184-191
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192-199
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200-207
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208-215
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216-223
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224-231
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232-239
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240-247
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248-255
};

// ASCII stand-ins for bytes 0-31, 127 and 128-255, chosen by shape.
constexpr std::string_view low_ascii = " oo****o#o#++??*><|!PS_|^v><L-^v";
constexpr char house_ascii = '^';
constexpr std::string_view high_ascii =
    "CueaaaaceeeiiiAA"    // 128-143
    "EaAooouuyOUcLYPf"    // 144-159
    "aiounNao?--\?\?!<>"  // 160-175
    "###|++++++|+++++"    // 176-191
    "++++-++++++++=++"    // 192-207
    "+++++++++++#_||~"    // 208-223
    "aBGpSsutFOOd8oen"    // 224-239
    "=+><()/~o..vn2# ";   // 240-255
// cp437_ascii() indexes both strings unchecked, so a string one character short must stop the
// build.
static_assert(low_ascii.size() == 32 && high_ascii.size() == 128);

constexpr char32_t code_point_of(std::uint8_t byte) {
  if (byte < 32) return low_glyphs[byte];
  if (byte < 127) return byte;
  if (byte == 127) return house_glyph;
  return high_glyphs[static_cast<std::size_t>(byte - 128)];
}

struct Utf8Glyph {
  char bytes[4] = {};
  std::uint8_t length = 0;
};

// The largest code point in the tables is U+266B, so three bytes are enough; a glyph above U+FFFF
// would need a fourth branch. U+00E9 becomes C3 A9, and U+2500 becomes E2 94 80.
constexpr Utf8Glyph encode(char32_t c) {
  Utf8Glyph g;
  if (c < 0x80) {
    g.bytes[0] = static_cast<char>(c);
    g.length = 1;
  } else if (c < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 3;
  }
  return g;
}

constexpr std::array<Utf8Glyph, 256> make_utf8_table() {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    table[b] = encode(code_point_of(static_cast<std::uint8_t>(b)));
  }
  return table;
}

constexpr std::array<Utf8Glyph, 256> utf8_table = make_utf8_table();

}  // namespace

char32_t cp437_code_point(std::uint8_t byte) { return code_point_of(byte); }

// The view points into the constant table, so it stays valid for the whole run. Its end is set by
// the length, not by a terminator.
std::string_view cp437_utf8(std::uint8_t byte) {
  const Utf8Glyph& g = utf8_table[byte];
  return {g.bytes, g.length};
}

char cp437_ascii(std::uint8_t byte) {
  if (byte < 32) return low_ascii[byte];
  if (byte < 127) return static_cast<char>(byte);
  if (byte == 127) return house_ascii;
  return high_ascii[static_cast<std::size_t>(byte - 128)];
}

// ASCII is turned away before the search, so callers must pass it through themselves. The position
// gives the byte: U+00E9 is entry 2 and returns 130, while U+263A stands only among the low glyphs
// and returns nothing.
std::optional<std::uint8_t> cp437_byte_for(char32_t code_point) {
  if (code_point < 0x80) return std::nullopt;
  for (std::size_t i = 0; i < high_glyphs.size(); ++i) {
    if (high_glyphs[i] == code_point) return static_cast<std::uint8_t>(128 + i);
  }
  return std::nullopt;
}

}  // namespace nublo
