/*
 * Renders Screen models to bytes and checks these either literally or by applying them to a FakeVt
 * and comparing its cells with the model. The Renderer fixture carries the state between frames:
 * its frame method gives render_frame the frame shown before, or null for the first, and then
 * records the new one. What a call returns therefore depends on the calls before it, and setting
 * first_ to true starts over as on a new terminal. The last test checks render_handback without
 * the fixture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "terminal/renderer.h"
#include "terminal_vt.h"
#include "text/cp437.h"
#include "text/locale_charset.h"

namespace nublo {
namespace {

using testing::FakeVt;

// The caps frame uses unless told otherwise. They send glyphs as UTF-8, so byte 196 goes out as E2
// 94 80.
const TerminalCaps xterm = caps_for("xterm", true);

// Checks that the terminal shows the visible part of the model, glyph by glyph.
void expect_shows(const FakeVt& vt, const Screen& screen, TerminalSize size, GlyphSet glyphs) {
  // A failed ASSERT leaves only this function, and the calling test goes on. The message is
  // evaluated only on failure, so front() is not called on an empty list.
  ASSERT_TRUE(vt.errors().empty()) << vt.errors().front();
  // Both count from 1 and stop at the smaller extent: a model of 25 rows on a terminal of 24 is
  // compared in rows 1 to 24.
  for (int r = 1; r <= std::min(size.rows, screen.height()); ++r) {
    for (int c = 1; c <= std::min(size.columns, screen.width()); ++c) {
      const std::uint8_t b = screen.cell(r, c);
      const char32_t want =
          glyphs == GlyphSet::utf8 ? cp437_code_point(b) : static_cast<char32_t>(cp437_ascii(b));
      ASSERT_EQ(vt.at(r, c), want) << "row " << r << " column " << c;
    }
  }
}

// A screen holding every byte value, the control bytes included.
Screen every_byte_screen(int width, int height) {
  Screen screen(width, height);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end. At 80 columns the bytes fill three rows, 240 cells, and 16 cells of the fourth.
  for (int b = 0; b < 256; ++b) screen.put_byte(static_cast<std::uint8_t>(b));
  return screen;
}

// Googletest makes a new fixture for each test, so no test sees a frame shown by another.
class Renderer : public ::testing::Test {
 protected:
  // Renders the next frame, remembers it as shown, and returns its bytes.
  std::string frame(const Screen& screen, TerminalSize size, const TerminalCaps& caps = xterm) {
    std::string out;
    render_frame(first_ ? nullptr : &shown_, screen, size, caps, out);
    // Has to follow render_frame. Recorded earlier, the new frame would be compared with itself
    // and no change would be sent.
    take_frame(shown_, screen, size);
    first_ = false;
    return out;
  }

  ShownFrame shown_;
  // While true, shown_ holds nothing to compare with and is not passed on.
  bool first_ = true;
};

// In the locale's own character set (the one the caps carry), a glyph the
// set has goes out as the set's byte; one it lacks, and the glyph of a
// control byte, as its ASCII stand-in.
TEST_F(Renderer, TheCharacterSetOfTheCapsDrawsTheGlyphsItHas) {
  // The caps keep a bare pointer to this set, so it must live as long as they are used.
  const std::optional<SingleByteCharset> latin1 = SingleByteCharset::read("ISO-8859-1");
  ASSERT_TRUE(latin1);
  TerminalCaps caps = caps_for("xterm", false);
  caps.glyphs = GlyphSet::charset;
  caps.charset = &*latin1;
  Screen screen(80, 25);
  screen.put_bytes("caf\x82 \xb0\x01");  // é, ░ (not in ISO 8859-1), ☺
  // Byte 0x82 is é in code page 437 and 0xE9 in ISO 8859-1. Searching for the text as one run also
  // shows that no cursor move comes between its glyphs.
  const std::string drawn = std::string("caf\xe9 ") + cp437_ascii(0xb0) + cp437_ascii(0x01);
  EXPECT_NE(frame(screen, {80, 25}, caps).find(drawn), std::string::npos);
}

TEST_F(Renderer, FirstFrameClearsAndDrawsEverything) {
  const TerminalSize size{80, 25};
  const Screen screen = every_byte_screen(80, 25);
  FakeVt vt(80, 25);
  vt.apply(frame(screen, size));
  EXPECT_EQ(vt.clears(), 1);
  EXPECT_FALSE(vt.cursor_visible());
  expect_shows(vt, screen, size, GlyphSet::utf8);
}

TEST_F(Renderer, OneChangedCellIsOneMoveAndOneGlyph) {
  const TerminalSize size{80, 25};
  Screen screen(80, 25);
  frame(screen, size);
  screen.set_cell(5, 10, 'Z');
  EXPECT_EQ(frame(screen, size), "\x1b[5;10HZ");
  // The last cell of the screen, where a terminal might wrap or scroll after a glyph. It must
  // still cost just one move and one glyph.
  screen.set_cell(25, 80, 196);
  EXPECT_EQ(frame(screen, size), "\x1b[25;80H\xE2\x94\x80");
}

TEST_F(Renderer, UnchangedScreenSendsNothing) {
  const TerminalSize size{80, 25};
  Screen screen = every_byte_screen(80, 25);
  frame(screen, size);
  EXPECT_EQ(frame(screen, size), "");
  screen.set_cursor_shown(true);
  // Sends the change of the cursor. The empty frame after it shows that the cursor's state is
  // remembered along with the cells.
  frame(screen, size);
  EXPECT_EQ(frame(screen, size), "");
}

TEST_F(Renderer, SuccessiveFramesKeepTheTerminalEqualToTheModel) {
  const TerminalSize size{80, 25};
  Screen screen(80, 25);
  FakeVt vt(80, 25);
  // A fixed seed, so that the steps do not depend on time or chance.
  std::uint32_t seed = 12345;
  // A linear congruential generator; unsigned overflow wraps by definition. Its lowest bits repeat
  // after short periods, so they are shifted out before the remainder is taken. The result lies
  // between 0 and n - 1, and n must not be 0.
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 300; ++step) {
    const std::uint32_t changes = next(6);
    for (std::uint32_t k = 0; k < changes; ++k) {
      screen.set_cell(static_cast<int>(next(25)) + 1, static_cast<int>(next(80)) + 1,
                      static_cast<std::uint8_t>(next(256)));
    }
    if (next(10) == 0) screen.scroll_region();
    // The column runs from 1 to 81, one past the last, to cover the cursor after a full row. It is
    // then expected in column 80.
    if (next(4) == 0)
      screen.set_cursor(static_cast<int>(next(25)) + 1, static_cast<int>(next(81)) + 1);
    if (next(5) == 0) screen.set_cursor_shown(!screen.cursor_shown());
    if (next(5) == 0)
      screen.set_cursor_shape(next(2) ? CursorShape::block : CursorShape::underline);
    // One fake terminal takes all the frames, so a cell left wrong by one difference is still
    // there to be found.
    vt.apply(frame(screen, size));
    expect_shows(vt, screen, size, GlyphSet::utf8);
    ASSERT_EQ(vt.cursor_visible(), screen.cursor_shown()) << "step " << step;
    // A hidden cursor may stand anywhere and have any shape, so neither is compared then.
    if (screen.cursor_shown()) {
      ASSERT_EQ(vt.cursor_row(), screen.cursor_row()) << "step " << step;
      ASSERT_EQ(vt.cursor_column(), std::min(screen.cursor_column(), 80)) << "step " << step;
      ASSERT_EQ(vt.shape(), screen.cursor_shape() == CursorShape::block ? "1 q" : "3 q");
    }
  }
  // Only the first frame may clear. Scrolled screens too have to be brought up to date by
  // differences.
  EXPECT_EQ(vt.clears(), 1);
}

TEST_F(Renderer, CellsBeyondTheTerminalAreNotDrawn) {
  Screen screen(80, 25);
  // Each row gets its own letter, A to Y, so a row drawn in the wrong place is noticed.
  for (int r = 1; r <= 25; ++r) screen.fill_row(r, static_cast<std::uint8_t>('A' + r - 1));
  screen.set_cursor(25, 81);
  screen.set_cursor_shown(true);
  // The fake terminal flags every move or glyph off its own screen.
  for (const TerminalSize size :
       {TerminalSize{80, 24}, TerminalSize{60, 25}, TerminalSize{30, 10}}) {
    // Each size stands for a new, empty terminal, so the frame has to be complete again.
    first_ = true;
    FakeVt vt(size.columns, size.rows);
    vt.apply(frame(screen, size));
    expect_shows(vt, screen, size, GlyphSet::utf8);
    // The model's cursor at row 25, column 81 is held within the terminal: at 30 columns by 10
    // rows it ends in row 10, column 30.
    EXPECT_EQ(vt.cursor_row(), std::min(25, size.rows));
    EXPECT_EQ(vt.cursor_column(), std::min(80, size.columns));
  }
}

TEST_F(Renderer, NarrowModelOnAWideTerminalDrawsItsOwnColumnsOnly) {
  const TerminalSize size{132, 50};
  Screen screen(40, 25);
  for (int r = 1; r <= 25; ++r) screen.fill_row(r, '#');
  FakeVt vt(132, 50);
  vt.apply(frame(screen, size));
  expect_shows(vt, screen, size, GlyphSet::utf8);
  for (int r = 1; r <= 50; ++r) {
    // Beside the model the check starts at column 41, and below it, from row 26, at column 1.
    for (int c = (r <= 25 ? 41 : 1); c <= 132; ++c) ASSERT_EQ(vt.at(r, c), U' ') << r << "," << c;
  }
}

TEST_F(Renderer, CursorIsPlacedAndShapedPerTheModel) {
  const TerminalSize size{80, 25};
  Screen screen(80, 25);
  frame(screen, size);
  screen.set_cursor(3, 81);  // past the last column: shown on the last cell
  screen.set_cursor_shown(true);
  FakeVt vt(80, 25);
  vt.apply(frame(screen, size));
  EXPECT_TRUE(vt.cursor_visible());
  EXPECT_EQ(vt.cursor_row(), 3);
  EXPECT_EQ(vt.cursor_column(), 80);
  EXPECT_EQ(vt.shape(), "3 q");

  // From here on the bytes are compared literally: a change of shape, place or visibility must
  // send its own sequence and nothing more.
  screen.set_cursor_shape(CursorShape::block);
  EXPECT_EQ(frame(screen, size), "\x1b[1 q");
  screen.set_cursor(4, 1);
  EXPECT_EQ(frame(screen, size), "\x1b[4;1H");
  screen.set_cursor_shown(false);
  EXPECT_EQ(frame(screen, size), "\x1b[?25l");
}

TEST_F(Renderer, LinuxConsoleGetsItsOwnCursorShapes) {
  const TerminalSize size{80, 25};
  const TerminalCaps console = caps_for("linux", true);
  Screen screen(80, 25);
  screen.set_cursor_shown(true);
  FakeVt vt(80, 25);
  vt.apply(frame(screen, size, console));
  EXPECT_EQ(vt.shape(), "?2c");
  screen.set_cursor_shape(CursorShape::block);
  vt.apply(frame(screen, size, console));
  EXPECT_EQ(vt.shape(), "?4c");
  EXPECT_TRUE(vt.errors().empty());
}

TEST_F(Renderer, NewTerminalSizeRedrawsEverything) {
  Screen screen = every_byte_screen(80, 25);
  frame(screen, {80, 25});
  // Gets only the second frame, so it can match the model only if that frame draws every cell,
  // although none has changed.
  FakeVt vt(100, 30);
  vt.apply(frame(screen, {100, 30}));
  EXPECT_EQ(vt.clears(), 1);
  expect_shows(vt, screen, {100, 30}, GlyphSet::utf8);
}

TEST_F(Renderer, HostileBytesReachTheTerminalOnlyAsGlyphs) {
  const TerminalSize size{80, 25};
  Screen screen(80, 25);
  // The model now holds sequences that would clear the screen, set a title or ring the bell if
  // sent as they are. The literal is split where a hex digit follows a hex escape.
  screen.put_bytes(
      "\x1b[2J\x9b"
      "31m\x1b]0;title\x07\x1b"
      "c\x90q\x9c\x7f\x08\r\n\x00");
  screen.set_cursor_shown(true);
  for (const TerminalCaps& caps : {xterm, caps_for("xterm", false), caps_for("linux", false)}) {
    first_ = true;
    const std::string out = frame(screen, size, caps);
    FakeVt vt(80, 25);
    vt.apply(out);
    // The one clear is the first frame's own; a 2J sent from the cells would make it two.
    EXPECT_EQ(vt.clears(), 1);
    EXPECT_EQ(vt.bells(), 0);
    expect_shows(vt, screen, size, caps.glyphs);
    if (caps.glyphs == GlyphSet::ascii) {
      for (const char c : out) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    }
  }
}

// The model's cursor is not switched on here, yet the handback must show it. It must not clear, so
// what is on the screen stays.
TEST(RenderHandback, CursorAtTheModelsCursorShownWithTheDefaultShape) {
  Screen screen(80, 25);
  screen.set_cursor(20, 81);
  std::string out;
  render_handback(screen, {80, 24}, xterm, out);
  FakeVt vt(80, 24);
  vt.apply(out);
  EXPECT_TRUE(vt.errors().empty());
  EXPECT_EQ(vt.cursor_row(), 20);
  EXPECT_EQ(vt.cursor_column(), 80);
  EXPECT_TRUE(vt.cursor_visible());
  EXPECT_EQ(vt.shape(), "0 q");
  EXPECT_EQ(vt.clears(), 0);
}

}  // namespace
}  // namespace nublo
