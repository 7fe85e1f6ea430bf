#include <gtest/gtest.h>

#include <string>

#include "run/shown_name.h"

namespace nublo {
namespace {

// Each edge of the bytes a terminal may take as a control, in both
// encodings: the last control below the blank (31) and the blank, the last
// printable ASCII byte and DEL, the first and last C1 bytes and the byte
// after them. Every byte of a name sits between two letters, so that an
// escape cut short or a byte let through shows.
TEST(ShownName, EveryEdgeOfTheControlBytes) {
  struct Case {
    unsigned char byte;
    bool utf8;
    const char* shown;  // between "a" and "b"
  };
  const Case cases[] = {
      {0x01, false, "\\x01"}, {0x01, true, "\\x01"},  {0x1f, false, "\\x1f"},
      {0x1f, true, "\\x1f"},  {0x20, false, " "},     {0x20, true, " "},
      {0x7e, false, "~"},     {0x7e, true, "~"},      {0x7f, false, "\\x7f"},
      {0x7f, true, "\\x7f"},  {0x80, false, "\\x80"}, {0x80, true, "\\x80"},
      {0x9f, false, "\\x9f"}, {0x9f, true, "\\x9f"},  {0xa0, false, "\xa0"},
      {0xa0, true, "\\xa0"},  // alone, no UTF-8 character
      {0xff, false, "\xff"},  {0xff, true, "\\xff"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("a") + static_cast<char>(c.byte) + "b";
    EXPECT_EQ(shown_name(name, c.utf8), std::string("a") + c.shown + "b")
        << "byte " << int{c.byte} << (c.utf8 ? " in UTF-8" : " in bytes");
  }
}

}  // namespace
}  // namespace nublo
