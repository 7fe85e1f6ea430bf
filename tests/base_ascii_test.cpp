// ASCII case folding: only the 26 letters change, the neighbours of both
// runs and the bytes above 127 stay.
#include <gtest/gtest.h>

#include "base/ascii.h"

namespace nublo {
namespace {

TEST(AsciiFolding, OnlyTheLettersChangeCase) {
  struct Case {
    char byte, upper, lower;
  };
  const Case cases[] = {
      {'A', 'A', 'a'}, {'Z', 'Z', 'z'},    {'a', 'A', 'a'},          {'z', 'Z', 'z'},
      {'@', '@', '@'}, {'[', '[', '['},    {'`', '`', '`'},          {'{', '{', '{'},
      {'0', '0', '0'}, {'\0', '\0', '\0'}, {'\x82', '\x82', '\x82'}, {'\xc1', '\xc1', '\xc1'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.byte)));
    EXPECT_EQ(ascii_upper(c.byte), c.upper);
    EXPECT_EQ(ascii_lower(c.byte), c.lower);
  }
}

TEST(AsciiFolding, TextIsFoldedByteByByte) {
  EXPECT_EQ(ascii_upper(std::string_view("Dir\\n\xe9w.Txt")), "DIR\\N\xe9W.TXT");
  EXPECT_EQ(ascii_lower(std::string_view("Dir\\N\xc9W.Txt")), "dir\\n\xc9w.txt");
  EXPECT_EQ(ascii_upper(std::string_view("")), "");
}

}  // namespace
}  // namespace nublo
