#include "app/command_tail.h"

#include <gtest/gtest.h>

#include <vector>

namespace nublo {
namespace {

std::string tail_of(std::vector<const char*> args) {
  args.insert(args.begin(), "nublo");
  return command_tail(static_cast<int>(args.size()), args.data());
}

TEST(CommandTail, JoinsArgumentsFoldsCaseAndDropsLeadingBlanks) {
  EXPECT_EQ(tail_of({}), "");
  EXPECT_EQ(tail_of({"in.txt", "out.txt"}), "IN.TXT OUT.TXT");
  EXPECT_EQ(tail_of({"  a\xe4z", "b "}), "A\xe4Z B ");  // bytes above 127 and trailing blanks stay
  EXPECT_EQ(tail_of({"a\tb"}), "A\tB");
  EXPECT_EQ(tail_of({"one\rtwo", "three"}), "ONE");  // cut at the first CR
}

TEST(TakeWord, SplitsAtBlanksTakingOneBlankWithTheWord) {
  const struct {
    std::string text;
    std::string word;
    std::string rest;
  } cases[] = {
      {"", "", ""},
      {"   ", "", "   "},  // only blanks: empty word, text unchanged
      {"AB", "AB", ""},
      {"AB ", "AB", ""},
      {"AB CD", "AB", "CD"},
      {"AB   CD", "AB", "  CD"},  // further blanks stay for the next call
      {"  AB CD EF", "AB", "CD EF"},
      {"A\tB C", "A\tB", "C"},  // a tab does not separate words
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(take_word(text), c.word) << '"' << c.text << '"';
    EXPECT_EQ(text, c.rest) << '"' << c.text << '"';
  }
}

TEST(TakeWord, ThirdWordIsLeftInTheTail) {
  std::string tail = "  IN.TXT   OUT.TXT  EXTRA ";
  EXPECT_EQ(take_word(tail), "IN.TXT");
  EXPECT_EQ(take_word(tail), "OUT.TXT");
  EXPECT_EQ(tail, " EXTRA ");
}

}  // namespace
}  // namespace nublo
