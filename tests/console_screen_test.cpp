#include <gtest/gtest.h>

#include <string>

#include "console/screen.h"
#include "console_fakes.h"

namespace nublo {
namespace {

using testing::trimmed_row;

TEST(Screen, FullRowKeepsCursorAfterLastCellUntilNextByte) {
  Screen s(80, 25);
  s.put_bytes(std::string(80, 'x'));
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.cursor_column(), 81);
  s.put_byte('y');
  EXPECT_EQ(s.cursor_row(), 2);
  EXPECT_EQ(s.cursor_column(), 2);
  EXPECT_EQ(s.cell(2, 1), 'y');
}

TEST(Screen, LineEndScrollsOnlyTheRegion) {
  Screen s(80, 25);
  for (int row = 1; row <= 25; ++row) s.set_cell(row, 1, static_cast<std::uint8_t>('A' + row - 1));
  s.set_cursor(24, 5);
  s.line_end();  // on row H-1: rows 1..24 move up, row 25 stays
  EXPECT_EQ(s.cursor_row(), 24);
  EXPECT_EQ(s.cursor_column(), 1);
  EXPECT_EQ(s.cell(1, 1), 'B');
  EXPECT_EQ(s.cell(23, 1), 'X');
  EXPECT_EQ(s.cell(24, 1), ' ');
  EXPECT_EQ(s.cell(25, 1), 'Y');

  s.set_cursor(25, 3);
  s.line_end();  // on row H: the region scrolls, the cursor goes to row H-1
  EXPECT_EQ(s.cursor_row(), 24);
  EXPECT_EQ(s.cell(1, 1), 'C');
  EXPECT_EQ(s.cell(25, 1), 'Y');
}

TEST(Screen, LineEndDoesNotBlankTheRowItLeaves) {
  Screen s(80, 25);
  s.put_bytes("keep");
  s.set_cursor(1, 2);
  s.line_end();
  EXPECT_EQ(trimmed_row(s, 1), "keep");
  EXPECT_EQ(s.cursor_row(), 2);
}

TEST(Screen, ControlBytes) {
  Screen s(80, 25);
  s.set_cursor(5, 3);
  s.write_byte(9);  // blanks up to column 9, at least one
  EXPECT_EQ(s.cursor_column(), 9);
  s.write_byte(9);
  EXPECT_EQ(s.cursor_column(), 17);
  EXPECT_TRUE(s.write_byte(7));
  EXPECT_EQ(s.cursor_column(), 17);

  s.set_cursor(5, 80);
  s.write_byte(28);  // from column W to column 1 of the next row
  EXPECT_EQ(s.cursor_row(), 6);
  EXPECT_EQ(s.cursor_column(), 1);
  s.write_byte(29);  // from column 1 to column W of the row above
  EXPECT_EQ(s.cursor_row(), 5);
  EXPECT_EQ(s.cursor_column(), 80);

  s.set_cursor(24, 80);
  s.write_byte(28);  // on row H-1 it stays
  EXPECT_EQ(s.cursor_row(), 24);
  EXPECT_EQ(s.cursor_column(), 80);
  s.write_byte(31);  // down only from rows 1..H-2
  EXPECT_EQ(s.cursor_row(), 24);
  s.write_byte(30);
  EXPECT_EQ(s.cursor_row(), 23);
  s.set_cursor(25, 4);
  s.write_byte(30);  // not from row H
  EXPECT_EQ(s.cursor_row(), 25);

  s.write_byte(11);
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.cursor_column(), 1);
  s.put_bytes("text");
  s.write_byte(12);  // clears
  EXPECT_EQ(trimmed_row(s, 1), "");
  s.set_cursor(3, 3);
  s.write_byte(13);
  EXPECT_EQ(s.cursor_row(), 4);
  EXPECT_EQ(s.cursor_column(), 1);
}

TEST(Screen, OtherControlBytesGoIntoCells) {
  Screen s(80, 25);
  for (const std::uint8_t b : {0, 8, 14, 27, 127, 255}) s.write_byte(b);
  EXPECT_EQ(s.cell(1, 1), 0);
  EXPECT_EQ(s.cell(1, 4), 27);
  EXPECT_EQ(s.cell(1, 6), 255);
  EXPECT_EQ(s.cursor_column(), 7);
}

TEST(Screen, GenerationChangesOnEveryChange) {
  Screen s(40, 25);
  const auto g0 = s.generation();
  s.put_byte('a');
  const auto g1 = s.generation();
  EXPECT_NE(g0, g1);
  s.set_cursor_shown(true);
  EXPECT_NE(s.generation(), g1);
}

}  // namespace
}  // namespace nublo
