// Line entry driven through the console with a queue of keys: the prompt,
// the groups of typed bytes, Enter, the value and its retry, the break key,
// the end of the keys, and the label line's effect on the console.
#include <gtest/gtest.h>

#include <string>

#include "base/run_end.h"
#include "base/run_failure.h"
#include "console/console.h"
#include "console_fakes.h"

namespace nublo {
namespace {

using testing::trimmed_row;

using testing::FakeDisplay;
using testing::FakeKeys;

struct InputLine : ::testing::Test {
  Screen screen{80, 25};
  FakeDisplay display;
  FakeKeys keys;
  Console console{screen, display, keys, ConsoleStreams{}, nullptr};
};

TEST_F(InputLine, PromptThenEntryAtColumn41AndCursorOnNextRow) {
  console.move_cursor(10, 27);
  keys.type("  in.txt  \r");
  EXPECT_EQ(console.input_line("Input File: "), "in.txt");
  EXPECT_EQ(trimmed_row(screen, 10), std::string(26, ' ') + "Input File: ?   in.txt");
  EXPECT_EQ(screen.cell(10, 41), ' ');
  EXPECT_EQ(screen.cell(10, 43), 'i');
  EXPECT_EQ(screen.cursor_row(), 11);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_FALSE(screen.cursor_shown());
  EXPECT_GT(display.forced_frames, 0);  // drawn before every wait for a key
}

TEST_F(InputLine, TwoValuesBringRedoFromStart) {
  console.move_cursor(10, 27);
  keys.type("a,b\rquoted, \"x\"\r");  // second answer: comma inside no quotes -> redo again
  keys.type("\"c, d\"  \r");
  EXPECT_EQ(console.input_line("Input File: "), "c, d");
  EXPECT_EQ(trimmed_row(screen, 12), "Redo from start");
  EXPECT_EQ(trimmed_row(screen, 13), "Input File: ? quoted, \"x\"");
  EXPECT_EQ(trimmed_row(screen, 15), "Redo from start");
  EXPECT_EQ(trimmed_row(screen, 16), "Input File: ? \"c, d\"");
}

TEST_F(InputLine, GroupOverTheLimitIsRefusedWholeWithOneBeep) {
  // Keys that wait together go in as groups of 16: fifteen groups make 240
  // bytes; the sixteenth (8 a and 8 b) would make 256 and is refused whole.
  keys.type(std::string(248, 'a') + std::string(8, 'b') + "\r");
  EXPECT_EQ(console.input_line(""), std::string(240, 'a'));
  EXPECT_EQ(display.beeps, 1);

  keys.type(std::string(255, 'c') + "\r");  // exactly 255 fit
  EXPECT_EQ(console.input_line(""), std::string(255, 'c'));
  EXPECT_EQ(display.beeps, 1);
}

TEST_F(InputLine, ByteZeroGoesInAs254) {
  keys.queue = {char_key(0), char_key('x'), char_key(13)};
  EXPECT_EQ(console.input_line(""), "\xfex");
}

TEST_F(InputLine, BreakKeyLeavesTheCursorAfterTheText) {
  console.move_cursor(12, 27);
  keys.type("AB\x02");  // Ctrl+B: back a word, so the break must move to the end
  keys.queue.push_back(char_key(3));
  EXPECT_THROW(console.input_line("Output File: "), BreakRun);
  EXPECT_EQ(screen.cursor_row(), 12);
  EXPECT_EQ(screen.cursor_column(), 44);
}

TEST_F(InputLine, KeysRunningOutFailWith62) {
  keys.type("abc");
  try {
    console.input_line("Input File: ");
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.code, 62);
  }
}

TEST_F(InputLine, LabelLineStaysAcrossEntriesAndGuardsTheBottomRow) {
  console.move_cursor(10, 27);
  keys.type("\x14x\r");  // Ctrl+T, then a name
  EXPECT_EQ(console.input_line("Input File: "), "x");
  EXPECT_EQ(trimmed_row(screen, 25).substr(0, 9), "1       2");
  EXPECT_TRUE(console.state().label_line_on);
  EXPECT_THROW(console.move_cursor(25, 1), RunFailure);
  console.clear_screen();
  EXPECT_EQ(trimmed_row(screen, 25).substr(0, 9), "1       2");
  console.restore_console();
  EXPECT_EQ(trimmed_row(screen, 25), "");
  EXPECT_FALSE(console.state().label_line_on);
}

TEST_F(InputLine, BeepKeysReachTheDisplay) {
  keys.queue = {ext_key(scan::up), ext_key(scan::f1), ext_key(scan::ctrl_page_up), char_key('z'),
                char_key(13)};
  EXPECT_EQ(console.input_line(""), "z");
  EXPECT_EQ(display.beeps, 1);
}

}  // namespace
}  // namespace nublo
