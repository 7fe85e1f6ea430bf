// Names between code page 437 and the locale's encoding: every byte there
// and back, the characters code page 437 cannot spell, text that is not
// UTF-8, and the bytes encoding of the C locale.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/locale_text.h"

namespace nublo {
namespace {

TEST(LocaleText, EveryByteGoesToUtf8AndBackUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = cp437_to_utf8(all);
  EXPECT_TRUE(is_utf8(utf8));
  EXPECT_EQ(cp437_from_utf8(utf8, '?'), all);
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(cp437_from_utf8(cp437_to_utf8(one), '?'), one) << "byte " << b;
  }
}

TEST(LocaleText, CodePage437ToUtf8) {
  const struct {
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"", ""},
      {"in.txt", "in.txt"},                              // ASCII as itself
      {"\x01\x1a\x7f", "\x01\x1a\x7f"},                  // controls too, not their glyphs
      {"caf\x82.txt", "caf\xc3\xa9.txt"},                // e acute
      {"R\x82sum\x82", "R\xc3\xa9sum\xc3\xa9"},          // Résumé
      {"\x90", "\xc3\x89"},                              // E acute
      {"\x9e", "\xe2\x82\xa7"},                          // peseta sign
      {"\xc4\xe1\xe9", "\xe2\x94\x80\xc3\x9f\xce\x98"},  // line, sharp s, theta
      {"\xff", "\xc2\xa0"},                              // no-break space
  };
  for (const auto& c : cases) EXPECT_EQ(cp437_to_utf8(c.cp437), c.utf8) << c.utf8;
}

TEST(LocaleText, Utf8ToCodePage437) {
  const struct {
    std::string utf8;
    std::optional<std::string> cp437;
  } cases[] = {
      {"", ""},
      {"caf\xc3\xa9.txt", "caf\x82.txt"},
      {"\xc3\x89t\xc3\xa9", "\x90t\x82"},  // Été: case stays
      {"\xe2\x82\xac.txt", "#.txt"},       // euro sign: not in code page 437
      {"\xe6\x97\xa5\xe6\x9c\xac", "##"},  // two CJK characters
      {"\xf0\x9f\x98\x80", "#"},           // beyond the first plane
      {"\xe2\x98\xba\xe2\x8c\x82", "##"},  // the glyphs of bytes 1 and 127 are no names' bytes
      {"\xc2\xa0", "\xff"},
      {"\x7f", "\x7f"},
      // Not well-formed: nothing.
      {"caf\xe9.txt", std::nullopt},       // ISO 8859-1 e acute alone
      {"caf\xc3", std::nullopt},           // cut off
      {"\xc3(", std::nullopt},             // continuation missing
      {"\x80", std::nullopt},              // continuation without a lead
      {"\xc0\xaf", std::nullopt},          // longer form of '/'
      {"\xe0\x80\xaf", std::nullopt},      // longer form of '/'
      {"\xed\xa0\x80", std::nullopt},      // surrogate
      {"\xf4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437_from_utf8(c.utf8, '#'), c.cp437) << c.utf8;
    EXPECT_EQ(is_utf8(c.utf8), c.cp437.has_value()) << c.utf8;
  }
  EXPECT_TRUE(is_utf8("\xf4\x8f\xbf\xbf"));  // U+10FFFF
  EXPECT_TRUE(is_utf8("\xef\xbf\xbf"));      // U+FFFF
}

TEST(LocaleText, WordsFromTheLocale) {
  const struct {
    LocaleEncoding encoding;
    std::string word;
    std::string cp437;
  } cases[] = {
      {LocaleEncoding::utf8, "caf\xc3\xa9.txt", "caf\x82.txt"},
      {LocaleEncoding::utf8, "\xe2\x82\xac.txt", "?.txt"},           // unspellable: '?'
      {LocaleEncoding::utf8, "caf\xe9.txt", "caf\xe9.txt"},          // not UTF-8: its own bytes
      {LocaleEncoding::utf8, "caf\xc3\xa9\xe9", "caf\xc3\xa9\xe9"},  // the whole word
      {LocaleEncoding::bytes, "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {LocaleEncoding::bytes, "caf\xe9.txt", "caf\xe9.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437_from_locale(c.word, c.encoding), c.cp437) << c.word;
}

TEST(LocaleText, NamesForTheHost) {
  EXPECT_EQ(cp437_to_locale("r\x82sum\x82.txt", LocaleEncoding::utf8), "r\xc3\xa9sum\xc3\xa9.txt");
  EXPECT_EQ(cp437_to_locale("r\x82sum\x82.txt", LocaleEncoding::bytes), "r\x82sum\x82.txt");
  EXPECT_EQ(cp437_to_locale("caf\xe9", LocaleEncoding::utf8), "caf\xce\x98");  // 233 is theta
}

}  // namespace
}  // namespace nublo
