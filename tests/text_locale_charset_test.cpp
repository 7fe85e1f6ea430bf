#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/locale_charset.h"
#include "text/locale_text.h"

namespace nublo {
namespace {

// What iconv reads of a few sets: each byte's character, and the way to and
// from code page 437 for the glyphs both have.
TEST(LocaleCharset, SingleByteSetsAreReadThroughIconv) {
  const std::optional<SingleByteCharset> latin1 = SingleByteCharset::read("ISO-8859-1");
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1->character(0xe9), U'\u00e9');
  EXPECT_EQ(latin1->to_cp437(0xe9), 0x82);  // é
  EXPECT_EQ(latin1->from_cp437(0x82), 0xe9);
  EXPECT_EQ(latin1->to_cp437(0xa9), std::nullopt);    // © : no such glyph in code page 437
  EXPECT_EQ(latin1->from_cp437(0xb0), std::nullopt);  // ░ : no such character in ISO 8859-1
  EXPECT_EQ(latin1->to_cp437('A'), 'A');

  const std::optional<SingleByteCharset> latin9 = SingleByteCharset::read("ISO-8859-15");
  ASSERT_TRUE(latin9);
  EXPECT_EQ(latin9->character(0xa4), U'\u20ac');  // the euro sign where ISO 8859-1 has ¤
  EXPECT_EQ(latin9->to_cp437(0xa4), std::nullopt);

  const std::optional<SingleByteCharset> koi8 = SingleByteCharset::read("KOI8-R");
  ASSERT_TRUE(koi8);
  EXPECT_EQ(koi8->to_cp437(0x80), 0xc4);          // ─, a line of both
  EXPECT_EQ(koi8->to_cp437(0xc1), std::nullopt);  // а, Cyrillic, which code page 437 lacks

  const std::optional<SingleByteCharset> greek = SingleByteCharset::read("ISO-8859-7");
  ASSERT_TRUE(greek);
  EXPECT_EQ(greek->character(0xae), std::nullopt);  // left undefined by the set

  EXPECT_FALSE(SingleByteCharset::read("UTF-8"));
  EXPECT_FALSE(SingleByteCharset::read("EUC-JP"));          // two bytes for most characters
  EXPECT_FALSE(SingleByteCharset::read("ANSI_X3.4-1968"));  // the C locale's ASCII
  EXPECT_FALSE(SingleByteCharset::read("NO-SUCH-CHARSET"));
  EXPECT_FALSE(SingleByteCharset::read(nullptr));
}

// Names between code page 437 and the locale's set: a name typed in code
// page 437 and the same name in the set are one spelling.
TEST(LocaleCharset, NamesGoBetweenCodePage437AndTheSet) {
  const std::optional<SingleByteCharset> latin1 = SingleByteCharset::read("ISO-8859-1");
  ASSERT_TRUE(latin1);
  const HostNames charset{LocaleEncoding::charset, &*latin1};
  EXPECT_EQ(cp437_from_locale("caf\xe9.txt", charset), "caf\x82.txt");
  EXPECT_EQ(cp437_to_locale("caf\x82.txt", charset), "caf\xe9.txt");
  EXPECT_EQ(cp437_from_locale("\xa9 2026", charset), "? 2026");  // © has no byte
  EXPECT_EQ(cp437_to_locale("\xb0.txt", charset), "\xb0.txt");   // ░ keeps its byte
  EXPECT_EQ(cp437_from_charset("\xa9", *latin1, '\x1a'), "\x1a");
}

}  // namespace
}  // namespace nublo
