#include <gtest/gtest.h>

#include <vector>

#include "screen/command_tail.h"

namespace nublo {
namespace {

std::string tail_of(const std::vector<std::string>& words,
                    LocaleEncoding encoding = LocaleEncoding::bytes) {
  return command_tail(words, encoding);
}

TEST(CommandTail, JoinsArgumentsFoldsCaseAndDropsLeadingBlanks) {
  EXPECT_EQ(tail_of({}), "");
  EXPECT_EQ(tail_of({"in.txt", "out.txt"}), "IN.TXT OUT.TXT");
  EXPECT_EQ(tail_of({"  a\xe4z", "b "}), "A\xe4Z B ");  // bytes above 127 and trailing blanks stay
  EXPECT_EQ(tail_of({"a\tb"}), "A\tB");
  EXPECT_EQ(tail_of({"one\rtwo", "three"}), "ONE");  // cut at the first CR
}

// Each argument is read from the locale's encoding into code page 437 before
// the tail is formed; only a to z are folded.
TEST(CommandTail, ArgumentsAreReadFromTheLocalesEncoding) {
  const auto utf8 = LocaleEncoding::utf8;
  EXPECT_EQ(tail_of({"caf\xc3\xa9.txt", "R\xc3\xa9sum\xc3\xa9.txt"}, utf8),
            "CAF\x82.TXT R\x82SUM\x82.TXT");
  EXPECT_EQ(tail_of({"\xc3\x89t\xc3\xa9"}, utf8), "\x90T\x82");  // Été: é and É stay
  EXPECT_EQ(tail_of({"\xe2\x82\xac.txt"}, utf8), "?.TXT");       // the euro sign
  // An argument that is not UTF-8 keeps its bytes; the others are still read.
  EXPECT_EQ(tail_of({"caf\xe9.txt", "\xc3\xa9"}, utf8), "CAF\xe9.TXT \x82");
  // In the C locale the bytes pass as they are.
  EXPECT_EQ(tail_of({"caf\xc3\xa9.txt"}), "CAF\xc3\xa9.TXT");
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
