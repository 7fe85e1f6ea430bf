#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "terminal/screen_size.h"
#include "terminal/terminal_caps.h"
#include "text/locale_charset.h"

namespace nublo {
namespace {

// The width is 80 on every terminal: a narrower one shows the columns that
// fit, as a lower one shows the rows that fit.
TEST(ChooseScreenSize, TakesTheLargestPcModeThatFits) {
  struct Case {
    int columns, rows, width, height;
  };
  // The height depends on the rows alone: 60 by 50 still gives 50 rows, 49 rows fall back to 43
  // and 42 to 25.
  const Case cases[] = {
      {80, 25, 80, 25}, {80, 24, 80, 25},  {200, 60, 80, 50}, {80, 50, 80, 50},
      {80, 49, 80, 43}, {120, 43, 80, 43}, {80, 42, 80, 25},  {79, 25, 80, 25},
      {40, 25, 80, 25}, {20, 10, 80, 25},  {0, 0, 80, 25},    {60, 50, 80, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_screen_size(c.columns, c.rows), (ScreenSize{c.width, c.height}))
        << c.columns << " by " << c.rows;
  }
}

// The decision table: the terminal type chooses the controls, the locale the
// glyphs and how typed characters arrive.
TEST(CapsFor, TermAndLocaleChooseGlyphsAndControls) {
  using G = GlyphSet;
  using S = ShapeControl;
  // Fields: glyphs, shapes, moves_cursor, hides_cursor, resets_attributes, utf8_input.
  const TerminalCaps xterm_utf8{G::utf8, S::decscusr, true, true, true, true};
  const TerminalCaps xterm_8bit{G::ascii, S::decscusr, true, true, true, false};
  const TerminalCaps linux_utf8{G::utf8, S::linux_console, true, true, true, true};
  const TerminalCaps linux_8bit{G::ascii, S::linux_console, true, true, true, false};
  // A UTF-8 locale changes only the last field here: typed characters arrive as UTF-8, but the
  // output stays ASCII.
  const TerminalCaps dumb_utf8{G::ascii, S::none, false, false, false, true};
  const TerminalCaps dumb_8bit{G::ascii, S::none, false, false, false, false};
  struct Case {
    const char* term;
    TerminalCaps utf8_locale;
    TerminalCaps other_locale;
  };
  // The name "linux" counts alone or before a hyphen, so "linux-16color" gets the console's
  // controls while "linuxish" is treated like xterm. An empty or null type is treated like "dumb".
  const Case cases[] = {
      {"xterm-256color", xterm_utf8, xterm_8bit},
      {"xterm", xterm_utf8, xterm_8bit},
      {"screen", xterm_utf8, xterm_8bit},
      {"screen-256color", xterm_utf8, xterm_8bit},
      {"tmux-256color", xterm_utf8, xterm_8bit},
      {"rxvt", xterm_utf8, xterm_8bit},
      {"rxvt-unicode-256color", xterm_utf8, xterm_8bit},
      {"vt220", xterm_utf8, xterm_8bit},
      {"linux", linux_utf8, linux_8bit},
      {"linux-16color", linux_utf8, linux_8bit},
      {"linuxish", xterm_utf8, xterm_8bit},
      {"dumb", dumb_utf8, dumb_8bit},
      {"", dumb_utf8, dumb_8bit},
      {nullptr, dumb_utf8, dumb_8bit},
  };
  for (const Case& c : cases) {
    // A null type gets a readable name for the failure text.
    const char* name = c.term ? c.term : "(unset)";
    EXPECT_EQ(caps_for(c.term, true), c.utf8_locale) << name << " in a UTF-8 locale";
    EXPECT_EQ(caps_for(c.term, false), c.other_locale) << name << " in another locale";
  }
}

// TERM set for a case and put back after it.
class TermVariable {
 public:
  explicit TermVariable(const char* term) {
    if (const char* value = std::getenv("TERM")) saved_ = value;
    ::setenv("TERM", term, 1);
  }
  ~TermVariable() {
    if (saved_) {
      ::setenv("TERM", saved_->c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
  }
  TermVariable(const TermVariable&) = delete;
  TermVariable& operator=(const TermVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The locale's own character set, which the run keeps, is what the terminal
// draws in, unless the terminal shows only lines of text; without the set,
// ASCII stand-ins.
TEST(CapsFromEnvironment, TheLocalesCharacterSetIsTheOneTheRunKeeps) {
  const std::optional<SingleByteCharset> latin1 = SingleByteCharset::read("ISO-8859-1");
  ASSERT_TRUE(latin1);
  const HostNames names{LocaleEncoding::charset, &*latin1};
  {
    const TermVariable term("xterm");
    const TerminalCaps caps = caps_from_environment(names);
    EXPECT_EQ(caps.glyphs, GlyphSet::charset);
    EXPECT_EQ(caps.charset, &*latin1);
    EXPECT_FALSE(caps.utf8_input);
    const TerminalCaps without_set = caps_from_environment(LocaleEncoding::charset);
    EXPECT_EQ(without_set.glyphs, GlyphSet::ascii);
    EXPECT_EQ(without_set.charset, nullptr);
    EXPECT_EQ(caps_from_environment(LocaleEncoding::utf8).charset, nullptr);
  }
  const TermVariable term("dumb");
  const TerminalCaps dumb = caps_from_environment(names);
  EXPECT_EQ(dumb.glyphs, GlyphSet::ascii);
  EXPECT_EQ(dumb.charset, nullptr);
}

TEST(Handback, ShowsTheCursorWithTheDefaultShapeInTheTerminalsOwnForm) {
  std::string xterm, linux_console, dumb;
  append_handback(xterm, caps_for("xterm", true));
  append_handback(linux_console, caps_for("linux", true));
  append_handback(dumb, caps_for("dumb", true));
  EXPECT_EQ(xterm, "\x1b[0m\x1b[0 q\x1b[?25h");
  EXPECT_EQ(linux_console, "\x1b[0m\x1b[?0c\x1b[?25h");
  // With no controls available the handback must add nothing, as escape bytes would appear as
  // stray text.
  EXPECT_EQ(dumb, "");
}

}  // namespace
}  // namespace nublo
