// Taking the value from an entered line, and the lines that hold more than
// one value and bring "Redo from start".
#include <gtest/gtest.h>

#include "console/entry_value.h"

namespace nublo {
namespace {

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct ValueCase {
  const char* name;
  std::string_view entry;
  std::optional<std::string> value;  // nothing: more than one value
};

// GoogleTest finds this by the argument's type and prints the case name in its messages; it has to
// stay in the same namespace as ValueCase.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class EntryValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(EntryValue, IsTakenFromTheText) {
  EXPECT_EQ(take_entry_value(GetParam().entry), GetParam().value);
}

// Not the same as an empty string, which is a valid value: blanks alone give "", a lone comma
// after text gives this.
const std::optional<std::string> redo = std::nullopt;

// Quotes count only when they open the entry. They keep commas and blanks inside, and after the
// closing quote only blanks may follow. Without a closing quote the rest is taken, trailing blank
// included.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryValue,
    ::testing::Values(
        ValueCase{"Empty", "", ""}, ValueCase{"BlanksOnly", "    ", ""},
        ValueCase{"Plain", "in.txt", "in.txt"},
        ValueCase{"OuterBlanksDropped", "  my file.txt   ", "my file.txt"},
        ValueCase{"CaseKept", "MiXeD", "MiXeD"}, ValueCase{"OnlyByte32IsTrimmed", "ab\t", "ab\t"},
        ValueCase{"InnerQuoteIsOrdinary", "a\"b\"", "a\"b\""},
        ValueCase{"CommaMeansTwoValues", "a,b", redo},
        ValueCase{"TrailingCommaMeansTwoValues", "a , ", redo},
        ValueCase{"LeadingComma", " ,a", redo}, ValueCase{"Quoted", "  \" a, b \"  ", " a, b "},
        ValueCase{"QuotedEmpty", "\"\"", ""},
        ValueCase{"MissingCloseQuoteTakesTheRest", "\"abc, d ", "abc, d "},
        ValueCase{"LoneQuote", "\"", ""}, ValueCase{"ByteAfterCloseQuote", "\"ab\"c", redo},
        ValueCase{"CommaAfterCloseQuote", "\"ab\" ,", redo},
        ValueCase{"ControlAndHighBytesKept", "\x01\xFE\x7f", "\x01\xFE\x7f"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nublo
