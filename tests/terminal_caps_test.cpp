/*
 * Checks how a terminal's size, the locale variables and the terminal type become a screen size, a
 * UTF-8 decision and a set of capabilities. The tests pass plain values in, so they need neither
 * the environment nor a real terminal. The last test carries the result of caps_for on into
 * append_handback and compares the exact bytes.
 */
#include "terminal/terminal_caps.h"

#include <gtest/gtest.h>

#include "terminal/screen_size.h"

namespace nublo {
namespace {

TEST(ChooseScreenSize, TakesTheLargestPcModeThatFits) {
  struct Case {
    int columns, rows, width, height;
  };
  // Heights step at 50 and 43 rows: 49 rows miss 50 and get 43, and 42 rows get 25. At 79 columns
  // the width drops to 40.
  const Case cases[] = {
      {80, 25, 80, 25}, {80, 24, 80, 25},  {200, 60, 80, 50}, {80, 50, 80, 50},
      {80, 49, 80, 43}, {120, 43, 80, 43}, {80, 42, 80, 25},  {79, 25, 40, 25},
      {40, 25, 40, 25}, {20, 10, 40, 25},  {0, 0, 40, 25},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_screen_size(c.columns, c.rows), (ScreenSize{c.width, c.height}))
        << c.columns << " by " << c.rows;
  }
}

TEST(LocaleIsUtf8, TheFirstSetVariableDecides) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, nullptr, "C.Utf-8", true},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {"C", nullptr, "en_US.UTF-8", false},      // LC_ALL wins
      {nullptr, "POSIX", "en_US.UTF-8", false},  // LC_CTYPE wins over LANG
      {nullptr, "en_GB.UTF-8", "C", true},
      {"", "", "en_US.UTF-8", true},  // empty counts as unset
  };
  // A null prints as "-" in the failure text, which keeps an unset variable apart from an empty
  // one.
  for (const Case& c : cases) {
    EXPECT_EQ(locale_is_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(CapsFor, TermAndLocaleChooseGlyphsAndCursorControls) {
  const TerminalCaps xterm{GlyphSet::utf8, ShapeControl::decscusr, true, true, true};
  const TerminalCaps xterm_8bit{GlyphSet::ascii, ShapeControl::decscusr, true, true, false};
  const TerminalCaps linux_utf8{GlyphSet::utf8, ShapeControl::linux_console, true, true, true};
  // The last flag follows the locale argument even here, while the glyphs stay ASCII in both
  // locales.
  const TerminalCaps dumb{GlyphSet::ascii, ShapeControl::none, false, false, true};
  const TerminalCaps dumb_8bit{GlyphSet::ascii, ShapeControl::none, false, false, false};
  EXPECT_EQ(caps_for("xterm-256color", true), xterm);
  EXPECT_EQ(caps_for("screen", true), xterm);
  EXPECT_EQ(caps_for("xterm", false), xterm_8bit);
  EXPECT_EQ(caps_for("linux", true), linux_utf8);
  EXPECT_EQ(caps_for("linux-16color", true), linux_utf8);
  EXPECT_EQ(caps_for("dumb", true), dumb);
  EXPECT_EQ(caps_for("", true), dumb);
  EXPECT_EQ(caps_for(nullptr, true), dumb);
  EXPECT_EQ(caps_for("dumb", false), dumb_8bit);
}

TEST(Handback, ShowsTheCursorWithTheDefaultShapeInTheTerminalsOwnForm) {
  // The strings start empty and are appended to, so the comparisons below cover the whole output,
  // and for "dumb" that is nothing.
  std::string xterm, linux_console, dumb;
  append_handback(xterm, caps_for("xterm", true));
  append_handback(linux_console, caps_for("linux", true));
  append_handback(dumb, caps_for("dumb", true));
  EXPECT_EQ(xterm, "\x1b[0m\x1b[0 q\x1b[?25h");
  EXPECT_EQ(linux_console, "\x1b[0m\x1b[?0c\x1b[?25h");
  EXPECT_EQ(dumb, "");
}

}  // namespace
}  // namespace nublo
