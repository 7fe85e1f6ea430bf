#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/cp437.h"

namespace nublo {
namespace {

// Decodes one UTF-8 character that must fill `text` exactly; 0xFFFFFFFF if not.
char32_t decode_one(std::string_view text) {
  constexpr char32_t bad = 0xFFFFFFFF;
  if (text.empty()) return bad;
  const auto b0 = static_cast<unsigned char>(text[0]);
  const std::size_t length = b0 < 0x80 ? 1 : (b0 & 0xe0) == 0xc0 ? 2 : (b0 & 0xf0) == 0xe0 ? 3 : 0;
  if (length == 0 || text.size() != length) return bad;
  char32_t cp = length == 1 ? b0 : (b0 & (0x7f >> length));
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xc0) != 0x80) return bad;
    cp = (cp << 6) | (b & 0x3f);
  }
  const char32_t min = length == 1 ? 0 : length == 2 ? 0x80 : 0x800;
  return cp < min ? bad : cp;
}

TEST(Cp437Glyphs, WellKnownBytesShowTheirPcGlyph) {
  struct Case {
    int byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0, " "},               // NUL shows as a blank
      {1, "\xE2\x98\xBA"},    // U+263A white smiling face
      {3, "\xE2\x99\xA5"},    // U+2665 heart
      {13, "\xE2\x99\xAA"},   // U+266A note
      {27, "\xE2\x86\x90"},   // U+2190 left arrow
      {127, "\xE2\x8C\x82"},  // U+2302 house
      {128, "\xC3\x87"},      // U+00C7 C cedilla
      {155, "\xC2\xA2"},      // U+00A2 cent
      {176, "\xE2\x96\x91"},  // U+2591 light shade
      {179, "\xE2\x94\x82"},  // U+2502 vertical line
      {196, "\xE2\x94\x80"},  // U+2500 horizontal line
      {201, "\xE2\x95\x94"},  // U+2554 double down and right
      {219, "\xE2\x96\x88"},  // U+2588 full block
      {224, "\xCE\xB1"},      // U+03B1 alpha
      {225, "\xC3\x9F"},      // U+00DF sharp s
      {254, "\xE2\x96\xA0"},  // U+25A0 black square
      {255, "\xC2\xA0"},      // U+00A0 no-break space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437_utf8(static_cast<std::uint8_t>(c.byte)), c.utf8) << "byte " << c.byte;
  }
}

TEST(Cp437Glyphs, PrintableAsciiIsItselfInBothTables) {
  for (int b = 32; b <= 126; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(cp437_utf8(byte), std::string(1, static_cast<char>(b)));
    EXPECT_EQ(cp437_ascii(byte), static_cast<char>(b));
  }
}

TEST(Cp437Glyphs, EveryByteIsOneCharacterThatIsNoControl) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t cp = decode_one(cp437_utf8(byte));
    ASSERT_NE(cp, 0xFFFFFFFFu) << "byte " << b << " is not one well-formed UTF-8 character";
    EXPECT_EQ(cp, cp437_code_point(byte)) << "byte " << b;
    EXPECT_FALSE(cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) << "byte " << b;
  }
}

TEST(Cp437Glyphs, NoTwoBytesShareAGlyphExceptNulAndBlank) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    EXPECT_TRUE(seen.insert(cp437_code_point(static_cast<std::uint8_t>(b))).second)
        << "byte " << b << " repeats the glyph of an earlier byte";
  }
}

TEST(Cp437Glyphs, AsciiStandInsArePrintableAndFollowTheShape) {
  for (int b = 0; b < 256; ++b) {
    const char c = cp437_ascii(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << "byte " << b;
  }
  EXPECT_EQ(cp437_ascii(0), ' ');
  EXPECT_EQ(cp437_ascii(130), 'e');  // e acute
  EXPECT_EQ(cp437_ascii(153), 'O');  // O diaeresis
  EXPECT_EQ(cp437_ascii(179), '|');
  EXPECT_EQ(cp437_ascii(186), '|');
  EXPECT_EQ(cp437_ascii(196), '-');
  EXPECT_EQ(cp437_ascii(205), '=');
  EXPECT_EQ(cp437_ascii(218), '+');
  EXPECT_EQ(cp437_ascii(206), '+');
  EXPECT_EQ(cp437_ascii(219), '#');
  EXPECT_EQ(cp437_ascii(255), ' ');
}

TEST(Cp437Glyphs, TypedCharactersFindTheirUpperHalfByte) {
  for (int b = 128; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(cp437_byte_for(cp437_code_point(byte)), byte) << "byte " << b;
  }
  // The symbols of the control bytes do not turn into control keys.
  EXPECT_EQ(cp437_byte_for(U'\u263A'), std::nullopt);
  EXPECT_EQ(cp437_byte_for(U'\u2302'), std::nullopt);
  EXPECT_EQ(cp437_byte_for(U'A'), std::nullopt);
  EXPECT_EQ(cp437_byte_for(U'\u20AC'), std::nullopt);  // euro sign: not in the code page
}

}  // namespace
}  // namespace nublo
