#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/line_renderer.h"
#include "terminal_vt.h"
#include "text/cp437.h"

namespace nublo {
namespace {

using testing::FakeTeletype;
using Lines = std::vector<std::string>;

void put_text(Screen& screen, int row, int column, std::string_view text) {
  for (const char c : text) screen.set_cell(row, column++, static_cast<std::uint8_t>(c));
}

// Renders frame after frame onto one teletype, as the display does.
class LineRenderer : public ::testing::Test {
 protected:
  std::string frame(const Screen& screen) {
    std::string out;
    render_lines(first_ ? nullptr : &shown_, screen, columns_, head_, out);
    take_frame(shown_, screen, {columns_, 25});
    first_ = false;
    tty_.apply(out);
    return out;
  }

  int columns_ = 80;
  FakeTeletype tty_{80};
  PrintHead head_;
  ShownFrame shown_;
  bool first_ = true;
  Screen screen_{80, 25};
};

// The first frame: the rows as lines, the blank rows between them as empty
// lines, and the cursor at the prompt's end.
TEST_F(LineRenderer, FirstFrameShowsTheRowsOneBelowTheOther) {
  put_text(screen_, 2, 27, "NUBLO");
  put_text(screen_, 3, 27, "Version");
  put_text(screen_, 6, 21, "Copyright");
  put_text(screen_, 10, 27, "Input File: ? ");
  screen_.set_cursor(10, 41);
  screen_.set_cursor_shown(true);
  frame(screen_);
  ASSERT_TRUE(tty_.errors().empty()) << tty_.errors().front();
  const std::string pad(26, ' ');
  EXPECT_EQ(tty_.lines(),
            (Lines{pad + "NUBLO", pad + "Version", "", "", std::string(20, ' ') + "Copyright", "",
                   "", "", pad + "Input File: ?"}));
  EXPECT_EQ(tty_.line(), 8);
  EXPECT_EQ(tty_.column(), 40);
}

TEST_F(LineRenderer, EveryByteGoesOutAsItsAsciiStandIn) {
  for (int b = 0; b < 256; ++b) screen_.put_byte(static_cast<std::uint8_t>(b));
  const std::string out = frame(screen_);
  ASSERT_TRUE(tty_.errors().empty()) << tty_.errors().front();
  const Lines lines = tty_.lines();
  ASSERT_EQ(lines.size(), 4u);
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= static_cast<int>(lines[r - 1].size()); ++c) {
      ASSERT_EQ(lines[r - 1][c - 1], cp437_ascii(screen_.cell(r, c))) << r << "," << c;
    }
  }
  for (const char c : out) ASSERT_TRUE(c == '\r' || c == '\n' || (c >= 32 && c <= 126));
}

// Typing at a prompt costs the typed character only; taking one back prints
// the line again without it.
TEST_F(LineRenderer, TypingEchoesEachCharacterAndBackspaceReprintsTheLine) {
  put_text(screen_, 10, 27, "Input File: ? ");
  screen_.set_cursor(10, 41);
  screen_.set_cursor_shown(true);
  frame(screen_);
  screen_.set_cell(10, 41, 'a');
  screen_.set_cursor(10, 42);
  EXPECT_EQ(frame(screen_), "a");
  screen_.set_cell(10, 42, 'b');
  screen_.set_cursor(10, 43);
  EXPECT_EQ(frame(screen_), "b");
  screen_.set_cell(10, 42, ' ');
  screen_.set_cursor(10, 42);
  frame(screen_);
  ASSERT_TRUE(tty_.errors().empty()) << tty_.errors().front();
  EXPECT_EQ(tty_.lines(), (Lines{std::string(26, ' ') + "Input File: ? a"}));
  EXPECT_EQ(tty_.column(), 41);
  EXPECT_EQ(frame(screen_), "");
}

// A row that changes elsewhere comes on a new line; a row that became blank
// is not printed; the cursor's row is printed again below the rows after it.
TEST_F(LineRenderer, ChangedRowsComeBelowAndTheCursorsRowFollows) {
  put_text(screen_, 5, 1, "five");
  put_text(screen_, 10, 1, "Name? ");
  screen_.set_cursor(10, 7);
  screen_.set_cursor_shown(true);
  frame(screen_);
  put_text(screen_, 12, 1, "Redo");
  screen_.fill_row(5, ' ');
  frame(screen_);
  ASSERT_TRUE(tty_.errors().empty()) << tty_.errors().front();
  EXPECT_EQ(tty_.lines(), (Lines{"five", "", "", "", "", "Name?", "", "Redo", "Name?"}));
  EXPECT_EQ(tty_.line(), 8);
  EXPECT_EQ(tty_.column(), 6);
}

TEST_F(LineRenderer, RowsStopBeforeTheLastColumnSoTheTerminalNeverWraps) {
  for (const int columns : {80, 40, 2}) {
    columns_ = columns;
    tty_ = FakeTeletype(columns);
    head_ = PrintHead{};
    first_ = true;
    screen_.fill_row(1, 'x');
    screen_.set_cursor(1, 81);
    screen_.set_cursor_shown(true);
    frame(screen_);
    EXPECT_TRUE(tty_.errors().empty()) << columns;
    EXPECT_EQ(tty_.lines(), (Lines{std::string(static_cast<std::size_t>(columns - 1), 'x')}));
    EXPECT_EQ(tty_.column(), columns - 1);
  }
}

TEST_F(LineRenderer, HandbackEndsALineThatHoldsAnything) {
  put_text(screen_, 20, 1, "bye");
  frame(screen_);
  std::string out;
  render_lines_handback(head_, out);
  EXPECT_EQ(out, "\r\n");
  out.clear();
  render_lines_handback(head_, out);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace nublo
