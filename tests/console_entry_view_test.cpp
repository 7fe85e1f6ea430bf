// Showing a line entry on the screen model: wrapping at the right edge, the
// cursor after a full row, scrolling the region, blanking what the text no
// longer covers, and where Enter and the break keys leave the cursor.
#include <gtest/gtest.h>

#include <string>

#include "console/entry_view.h"
#include "console/label_line.h"

namespace nublo {
namespace {

// 50 distinct-looking bytes: "abcdefghij" then "ABCDEFGHIJ" and so on.
std::string sample(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>("aA0bB1cC2d"[i / 10 % 10] + i % 10);
  return s;
}

// A screen with a prompt written at a chosen cell; the entry begins after it.
class EntryOnScreen : public ::testing::Test {
 protected:
  void prompt_at(int row, int column, std::string_view prompt = "Input File: ? ") {
    screen.set_cursor(row, column);
    screen.put_bytes(prompt);
    view.emplace(screen);
    view->show(screen, entry, std::nullopt);
  }
  void type(std::string_view group) { view->show(screen, entry, put_in(entry, group)); }
  EditResult press(PcKey key) {
    const EditResult result = apply_key(entry, key);
    view->show(screen, entry, result);
    return result;
  }
  std::string_view cells(int row, int column, std::size_t n) const {
    return screen.row_text(row).substr(static_cast<std::size_t>(column - 1), n);
  }
  void expect_cursor(int row, int column) const {
    EXPECT_EQ(screen.cursor_row(), row);
    EXPECT_EQ(screen.cursor_column(), column);
  }

  Screen screen{80, 25};
  LineEntry entry;
  std::optional<EntryView> view;
};

TEST_F(EntryOnScreen, RunsPastTheRightEdgeIntoTheNextRow) {
  prompt_at(10, 27);
  EXPECT_EQ(view->origin_column(), 41);
  type(sample(50));
  EXPECT_EQ(cells(10, 27, 14), "Input File: ? ");
  EXPECT_EQ(cells(10, 41, 40), sample(40));
  EXPECT_EQ(cells(11, 1, 10), sample(50).substr(40));
  EXPECT_EQ(cells(11, 11, 70), std::string(70, ' '));
  expect_cursor(11, 11);
}

TEST_F(EntryOnScreen, CursorAfterAFullRowGoesToColumnOneOfTheNextRow) {
  prompt_at(10, 27);
  screen.fill_row(11, '#');
  type(sample(40));
  expect_cursor(11, 1);
  EXPECT_EQ(screen.cell(11, 1), ' ');  // the blank at the end is written there
  EXPECT_EQ(cells(11, 2, 79), std::string(79, '#'));
}

TEST_F(EntryOnScreen, EditsOnTheSecondRowShiftOnlyWhatFollows) {
  prompt_at(10, 27);
  type(sample(50));
  entry.entry_index = 45;
  entry.insert_mode = true;
  type("Z");
  EXPECT_EQ(cells(10, 41, 40), sample(40));
  EXPECT_EQ(cells(11, 1, 11), sample(45).substr(40) + "Z" + sample(50).substr(45));
  expect_cursor(11, 7);

  // Backspace over the row boundary: the first byte of row 11 comes back to column 80.
  entry.entry_index = 40;
  press(char_key(8));
  EXPECT_EQ(screen.cell(10, 80), static_cast<std::uint8_t>(sample(41)[40]));
  EXPECT_EQ(cells(11, 1, 11), sample(45).substr(41) + "Z" + sample(50).substr(45) + " ");
  expect_cursor(10, 80);
}

TEST_F(EntryOnScreen, CursorOnAPositionJustPastAFullRowShowsThatByte) {
  prompt_at(10, 27);
  type(sample(50));
  press(ext_key(scan::home));
  for (int i = 0; i < 40; ++i) press(ext_key(scan::right));
  expect_cursor(11, 1);
  EXPECT_EQ(screen.cell(11, 1), static_cast<std::uint8_t>(sample(50)[40]));
}

TEST_F(EntryOnScreen, ShrinkingTextBlanksTheCellsItNoLongerCovers) {
  prompt_at(10, 27);
  screen.fill_row(11, '#');
  type(sample(50));
  press(char_key(27));  // Esc
  EXPECT_EQ(cells(10, 27, 14), "Input File: ? ");
  EXPECT_EQ(cells(10, 41, 40), std::string(40, ' '));
  EXPECT_EQ(cells(11, 1, 10), std::string(10, ' '));
  EXPECT_EQ(cells(11, 11, 70), std::string(70, '#'));  // beyond the text: left alone
  expect_cursor(10, 41);
}

TEST_F(EntryOnScreen, DeletingInTheMiddleBlanksTheOldLastCell) {
  prompt_at(10, 27);
  type("ABCDE");
  entry.entry_index = 1;
  press(ext_key(scan::del));
  EXPECT_EQ(cells(10, 41, 5), "ACDE ");
  expect_cursor(10, 42);
}

TEST_F(EntryOnScreen, ControlBytesGoIntoCells) {
  prompt_at(10, 27);
  type(std::string_view("\x07\x09\x0d\x1b\x0a", 5));
  EXPECT_EQ(cells(10, 41, 5), std::string_view("\x07\x09\x0d\x1b\x0a", 5));
  expect_cursor(10, 46);
}

TEST_F(EntryOnScreen, ScrollsTheRegionWhenTheEntryPassesItsLastRow) {
  screen.fill_row(1, '1');
  screen.fill_row(2, '2');
  screen.fill_row(25, '=');
  prompt_at(24, 27);
  type(sample(39));
  EXPECT_EQ(view->origin_row(), 24);
  type(sample(40).substr(39));  // the 40th byte fills row 24: the cursor needs row 25
  EXPECT_EQ(view->origin_row(), 23);
  EXPECT_EQ(cells(23, 27, 14), "Input File: ? ");
  EXPECT_EQ(cells(23, 41, 40), sample(40));
  EXPECT_EQ(cells(1, 1, 80), std::string(80, '2'));   // row 1 scrolled away
  EXPECT_EQ(cells(25, 1, 80), std::string(80, '='));  // the bottom row stays
  expect_cursor(24, 1);

  type(sample(50).substr(40));
  EXPECT_EQ(view->origin_row(), 23);
  EXPECT_EQ(cells(24, 1, 10), sample(50).substr(40));
  expect_cursor(24, 11);
}

TEST_F(EntryOnScreen, AGroupPassingTheLastRowScrollsOnceAndLandsRight) {
  screen.fill_row(25, '=');
  prompt_at(24, 27);
  type(sample(50));
  EXPECT_EQ(view->origin_row(), 23);
  EXPECT_EQ(cells(23, 41, 40), sample(40));
  EXPECT_EQ(cells(24, 1, 10), sample(50).substr(40));
  EXPECT_EQ(cells(25, 1, 80), std::string(80, '='));
  expect_cursor(24, 11);
}

TEST_F(EntryOnScreen, EnterFromAnEarlierRowLeavesTheLineEndBelowThatRow) {
  prompt_at(10, 27);
  type(sample(50));
  press(ext_key(scan::home));
  entry.insert_mode = true;
  EXPECT_EQ(press(char_key(13)).outcome, EditOutcome::enter);
  EXPECT_FALSE(entry.insert_mode);
  view->end_with_enter(screen, entry);
  expect_cursor(10, 41);
  screen.line_end();
  expect_cursor(11, 1);
  EXPECT_EQ(cells(11, 1, 10), sample(50).substr(40));  // the rest of the text still shows
}

TEST_F(EntryOnScreen, EnterMovesAlongToTheEndFirstSoTheRegionScrolls) {
  prompt_at(24, 27);
  type(sample(39));
  press(ext_key(scan::home));
  entry.insert_mode = true;
  type("Q");  // 40 bytes now, the position on row 24: nothing scrolled yet
  EXPECT_EQ(view->origin_row(), 24);
  expect_cursor(24, 42);
  press(char_key(13));
  view->end_with_enter(screen, entry);
  EXPECT_EQ(view->origin_row(), 23);
  EXPECT_EQ(cells(23, 41, 40), "Q" + sample(39));
  expect_cursor(23, 42);
}

TEST_F(EntryOnScreen, BreakKeyLeavesTheCursorAfterTheText) {
  prompt_at(12, 27, "Output File: ? ");
  type("AB");
  press(ext_key(scan::home));
  EXPECT_EQ(press(char_key(3)).outcome, EditOutcome::break_key);
  expect_cursor(12, 44);
}

TEST_F(EntryOnScreen, PromptFillingTheRowStartsTheEntryOnTheNextRow) {
  prompt_at(10, 67);  // the prompt ends in column 80
  expect_cursor(11, 1);
  type("AB");
  EXPECT_EQ(cells(11, 1, 2), "AB");
  expect_cursor(11, 3);
  press(char_key(27));
  expect_cursor(11, 1);
}

TEST_F(EntryOnScreen, EntryBegunOnTheBottomRowContinuesOnTheRegion) {
  screen.fill_row(24, '#');
  prompt_at(25, 71, "Name: ? ");  // the entry begins in column 79
  type("ABCDE");
  EXPECT_EQ(cells(25, 71, 10), "Name: ? AB");
  EXPECT_EQ(cells(23, 1, 3), "###");  // the region scrolled once, as a line end on row 25 does
  EXPECT_EQ(cells(24, 1, 4), "CDE ");
  expect_cursor(24, 4);
  press(char_key(27));
  EXPECT_EQ(cells(25, 71, 10), "Name: ?   ");
  EXPECT_EQ(cells(24, 1, 3), "   ");
  expect_cursor(25, 79);
}

TEST(EntryOnSmallScreen, OriginScrolledOffTheTopStaysInsideTheGrid) {
  Screen screen(8, 4);  // a region of three rows
  screen.fill_row(4, '=');
  screen.set_cursor(3, 1);
  EntryView view(screen);
  LineEntry entry;
  view.show(screen, entry, put_in(entry, sample(30)));
  EXPECT_LT(view.origin_row(), 1);
  EXPECT_EQ(screen.row_text(3), sample(30).substr(24) + "  ");
  EXPECT_EQ(screen.row_text(4), "========");

  entry.entry_index = 0;
  view.show(screen, entry, std::nullopt);
  EXPECT_EQ(screen.cursor_row(), 1);
  view.show(screen, entry, apply_key(entry, char_key(27)));
  EXPECT_EQ(screen.row_text(3), "        ");
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.row_text(4), "========");
}

TEST(LabelLine, FieldsOfEightColumnsNumberedFromOne) {
  Screen wide(80, 25);
  wide.set_cursor(10, 41);
  draw_label_line(wide);
  EXPECT_EQ(wide.row_text(25),
            "1       2       3       4       5       6       7       8       9       10      ");
  EXPECT_EQ(wide.cursor_row(), 10);
  EXPECT_EQ(wide.cursor_column(), 41);
  blank_label_line(wide);
  EXPECT_EQ(wide.row_text(25), std::string(80, ' '));

  Screen narrow(40, 25);
  draw_label_line(narrow);
  EXPECT_EQ(narrow.row_text(25), "1       2       3       4       5       ");
  EXPECT_EQ(narrow.row_text(24), std::string(40, ' '));
}

}  // namespace
}  // namespace nublo
