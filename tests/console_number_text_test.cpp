/*
 * Checks that a 32-bit integer becomes a blank or minus sign, its digits and one trailing blank,
 * for zero and up to both ends of the range.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "console/number_text.h"

namespace nublo {
namespace {

TEST(NumberText, SignDigitsAndTrailingBlank) {
  const struct {
    std::int32_t value;
    std::string text;
  } cases[] = {
      {0, " 0 "},
      {12, " 12 "},
      {-5, "-5 "},
      {32767, " 32767 "},
      {-32768, "-32768 "},
      {INT32_MAX, " 2147483647 "},
      {INT32_MIN, "-2147483648 "},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value).view(), c.text) << c.value;
}

}  // namespace
}  // namespace nublo
