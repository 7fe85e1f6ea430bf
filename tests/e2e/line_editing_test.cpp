// Line entry at the prompts as a user of an xterm types it: the terminal's own
// key sequences, decoded, applied and drawn back; the cursor's place and
// shape, the bells, the label line, the break key, and the name that the
// entry gave.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

// What an xterm sends for the keys (normal cursor-key mode, Backspace as the
// erase character 127).
namespace key {
constexpr std::string_view left = "\x1b[D";
constexpr std::string_view right = "\x1b[C";
constexpr std::string_view up = "\x1b[A";
constexpr std::string_view down = "\x1b[B";
constexpr std::string_view home = "\x1b[H";
constexpr std::string_view end = "\x1b[F";
constexpr std::string_view ins = "\x1b[2~";
constexpr std::string_view del = "\x1b[3~";
constexpr std::string_view page_up = "\x1b[5~";
constexpr std::string_view ctrl_left = "\x1b[1;5D";
constexpr std::string_view ctrl_right = "\x1b[1;5C";
constexpr std::string_view ctrl_end = "\x1b[1;5F";
constexpr std::string_view ctrl_page_up = "\x1b[5;5~";
constexpr std::string_view f1 = "\x1bOP";
constexpr std::string_view backspace = "\x7f";
constexpr std::string_view tab = "\t";
constexpr std::string_view esc = "\x1b";
constexpr std::string_view ctrl_c = "\x03";
constexpr std::string_view ctrl_t = "\x14";
constexpr std::string_view enter = "\r";
}  // namespace key

std::string repeated(std::string_view keys, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += keys;
  return out;
}

std::string rtrim(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Printable bytes without separators, each position telling which it is.
std::string pattern(std::size_t length) {
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += letters[i % letters.size()];
  return out;
}

// Row 25 with the label line on an 80-column screen: ten fields of eight.
std::string label_row() {
  std::string row;
  for (int k = 1; k <= 10; ++k) {
    std::string field = std::to_string(k);
    field.resize(8, ' ');
    row += field;
  }
  return row;
}

const std::string indent(26, ' ');
const std::string input_prompt = indent + "Input File: ? ";
const std::string output_prompt = indent + "Output File: ? ";
constexpr int input_entry_column = 41;
constexpr int output_entry_column = 42;

class LineEditing : public E2eTest {
 protected:
  // The run asking for the input name, the cursor at its entry.
  PtySession at_input_prompt() {
    PtySession s = start_nublo({});
    EXPECT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
    return s;
  }
  // The run asking for the output name, the input (in.txt, holding
  // input_text) named on the command line.
  PtySession at_output_prompt() {
    write_file("in.txt", input_text);
    PtySession s = start_nublo({"in.txt"});
    EXPECT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
    return s;
  }

  // Waits until `row` reads `text` (trailing blanks aside) and the cursor is
  // at `cursor`, shown; false when that does not come.
  static bool shows(PtySession& s, int row, const std::string& text, ScreenPos cursor) {
    const std::string want = rtrim(text);
    return s.wait_for([&](const PtySession& p) {
      return p.row_text(row) == want && p.cursor() == cursor && p.cursor_visible();
    });
  }

  // The names of the files in the test's directory.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Enter at the output prompt: the run copies in.txt into the file the entry
  // named, which is created with its name in lower case.
  void expect_output_named(PtySession& s, const std::string& value) {
    s.send(key::enter);
    const auto status = s.wait_exit();
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
    EXPECT_EQ(files(), (std::set<std::string>{"in.txt", lower(value)}));
    if (file_exists(lower(value))) {
      EXPECT_EQ(read_file(lower(value)), filtered(input_text));
    }
  }

  static constexpr std::string_view input_text = "copied\r\n";
};

// Ctrl+C at the output prompt after AB: the position goes to the end of the
// text first, "*Break*" follows right after it, the wait prompt on the next
// row; the input, named but not yet opened, is not created.
TEST_F(LineEditing, CtrlCAtTheOutputPromptBreaksAfterTheText) {
  PtySession s = start_nublo({"in.txt"});
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  s.send("AB");
  ASSERT_TRUE(shows(s, 12, output_prompt + "AB", {12, 44})) << s.dump();
  s.send(key::home);
  ASSERT_TRUE(shows(s, 12, output_prompt + "AB", {12, 42})) << s.dump();
  s.send(key::ctrl_c);
  ASSERT_TRUE(s.wait_for_text(13, 1, "Hit any key to return to system")) << s.dump();
  EXPECT_EQ(s.row_text(12), output_prompt + "AB*Break*");
  EXPECT_EQ(s.row_text(13), "Hit any key to return to system");
  EXPECT_FALSE(s.exit_status());
  EXPECT_TRUE(files().empty());
  s.send("x");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_TRUE(files().empty());
}

// Ctrl+C at a prompt on row 24: "*Break*" stays on that row and the wait
// prompt comes on row 25, below it, with nothing scrolled: the banner stays
// on row 2. Only the line end after the key, on the bottom row, scrolls the
// whole screen up by one.
TEST_F(LineEditing, CtrlCAtAPromptOnRow24WaitsOnRow25) {
  PtySession s = at_output_prompt();
  // Each "Redo from start" moves the prompt three rows down: 15, 18, 21, 24.
  s.send(repeated("a,b\r", 4));
  ASSERT_TRUE(shows(s, 24, "Output File: ? ", {24, 16})) << s.dump();
  s.send("AB" + std::string(key::ctrl_c));
  ASSERT_TRUE(s.wait_for_text(25, 1, "Hit any key to return to system")) << s.dump();
  EXPECT_EQ(s.row_text(2), indent + "NUBLO - The Quenthorax");
  EXPECT_EQ(s.row_text(23), "Redo from start");
  EXPECT_EQ(s.row_text(24), "Output File: ? AB*Break*");
  EXPECT_EQ(s.row_text(25), "Hit any key to return to system");
  EXPECT_FALSE(s.exit_status());
  s.send("x");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_EQ(s.row_text(1), indent + "NUBLO - The Quenthorax");
  EXPECT_EQ(s.row_text(23), "Output File: ? AB*Break*");
  EXPECT_EQ(s.row_text(24), "Hit any key to return to system");
  EXPECT_EQ(s.row_text(25), "");
  EXPECT_EQ(s.cursor(), (ScreenPos{25, 1}));
  EXPECT_EQ(files(), (std::set<std::string>{"in.txt"}));
}

// Ins in the middle of the text: the block cursor, and typed bytes push the
// rest to the right. Left, Home and End each go back to overwrite mode and
// the underline, and the next byte typed replaces the one under the cursor.
TEST_F(LineEditing, InsertModeInTheMiddleAndBackToOverwrite) {
  PtySession s = at_output_prompt();
  s.send("abcdef");
  s.send(repeated(key::left, 3));
  ASSERT_TRUE(shows(s, 12, output_prompt + "abcdef", {12, 45})) << s.dump();
  EXPECT_EQ(s.cursor_shape(), CursorShape::underline);

  s.send(key::ins);
  ASSERT_TRUE(s.wait_for([](const PtySession& p) {
    return p.cursor_shape() == CursorShape::block;
  })) << s.dump();
  EXPECT_EQ(s.cursor(), (ScreenPos{12, 45}));
  s.send("XY");
  ASSERT_TRUE(shows(s, 12, output_prompt + "abcXYdef", {12, 47})) << s.dump();
  EXPECT_EQ(s.cursor_shape(), CursorShape::block);

  const struct {
    const char* name;
    std::string_view key;
    int column;  // where the key puts the cursor
    char typed;
    std::string text;  // after the typed byte
  } cases[] = {
      {"Left", key::left, 46, 'Z', "abcXZdef"},
      {"Home", key::home, 42, '1', "1bcXZdef"},
      {"End", key::end, 50, '9', "1bcXZdef9"},
  };
  std::string text = "abcXYdef";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.send(c.key);
    ASSERT_TRUE(shows(s, 12, output_prompt + text, {12, c.column})) << s.dump();
    ASSERT_TRUE(s.wait_for([](const PtySession& p) {
      return p.cursor_shape() == CursorShape::underline;
    })) << s.dump();
    s.send(std::string(1, c.typed));
    ASSERT_TRUE(shows(s, 12, output_prompt + c.text, {12, c.column + 1})) << s.dump();
    EXPECT_EQ(s.cursor_shape(), CursorShape::underline);
    text = c.text;
    // Insert mode again for the next key.
    s.send(key::ins);
    ASSERT_TRUE(s.wait_for([](const PtySession& p) {
      return p.cursor_shape() == CursorShape::block;
    })) << s.dump();
  }
  expect_output_named(s, text);
}

// The editing keys, each step checked on the screen: the text and the
// cursor. Every case ends with Enter, and the output file gets the name the
// entry gave.
TEST_F(LineEditing, EditingKeysChangeTheTextAndTheCursor) {
  struct Step {
    std::string keys;
    std::string text;
    int index;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string value;
  } cases[] = {
      {"Backspace",
       {{"abcd", "abcd", 4},
        {std::string(key::backspace), "abc", 3},
        {std::string(key::left), "abc", 2},
        {std::string(key::backspace), "ac", 1},
        {std::string(key::home), "ac", 0},
        // At position 0 the byte under the cursor goes.
        {std::string(key::backspace), "c", 0}},
       "c"},
      {"DelAndCtrlEnd",
       {{"abcdef", "abcdef", 6},
        {std::string(key::home) + std::string(key::del), "bcdef", 0},
        {repeated(key::right, 2), "bcdef", 2},
        {std::string(key::ctrl_end), "bc", 2},
        {std::string(key::del) + "x", "bcx", 3}},
       "bcx"},
      {"EscClears",
       {{"abc", "abc", 3},
        {std::string(key::esc), "", 0},  // alone: known as Esc after the wait
        {"new", "new", 3}},
       "new"},
      {"WordMoves",
       {{"AB CD", "AB CD", 5},
        {std::string(key::ctrl_left), "AB CD", 3},
        {std::string(key::ctrl_left), "AB CD", 0},
        {std::string(key::ctrl_right), "AB CD", 3},
        {"x", "AB xD", 4}},
       "AB xD"},
      {"Tab",
       {{"abc", "abc", 3},
        {std::string(key::tab), "abc     ", 8},
        {std::string(key::tab), "abc" + std::string(13, ' '), 16},
        {"x", "abc" + std::string(13, ' ') + "x", 17}},
       "abc" + std::string(13, ' ') + "x"},
      {"RightAtTheEndPutsInABlank",
       {{"ab", "ab", 2}, {std::string(key::right), "ab ", 3}, {"c", "ab c", 4}},
       "ab c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : files())
      if (name != "in.txt") std::filesystem::remove(path(name));
    PtySession s = at_output_prompt();
    for (const Step& step : c.steps) {
      s.send(step.keys);
      ASSERT_TRUE(shows(s, 12, output_prompt + step.text, {12, output_entry_column + step.index}))
          << "after " << step.text << "\n"
          << s.dump();
      EXPECT_EQ(s.cursor_shape(), CursorShape::underline);
    }
    EXPECT_EQ(s.bells(), 0);
    expect_output_named(s, c.value);
  }
}

// Up, Down and PgUp beep; F1 and Ctrl+PgUp do nothing at all. Neither kind
// changes the text or the position: the byte typed after each lands at the
// end.
TEST_F(LineEditing, KeysThatBeepAndKeysThatDoNothing) {
  const struct {
    const char* name;
    std::string_view keys;
    int bells;
  } cases[] = {
      {"Up", key::up, 1},
      {"Down", key::down, 1},
      {"PgUp", key::page_up, 1},
      {"F1", key::f1, 0},
      {"CtrlPgUp", key::ctrl_page_up, 0},
  };
  PtySession s = at_input_prompt();
  s.send("ab");
  std::string text = "ab";
  ASSERT_TRUE(shows(s, 10, input_prompt + text, {10, 43})) << s.dump();
  int bells = s.bells();
  EXPECT_EQ(bells, 0);
  char marker = '1';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.send(std::string(c.keys) + marker);
    text += marker++;
    ASSERT_TRUE(
        shows(s, 10, input_prompt + text, {10, input_entry_column + static_cast<int>(text.size())}))
        << s.dump();
    EXPECT_EQ(s.bells(), bells + c.bells);
    bells = s.bells();
  }
}

// An entry longer than the rest of its row runs on into the next rows and is
// edited there: inserting at column 80 pushes a byte over into the next row,
// and a cursor that would stand past column 80 stands in column 1 below.
TEST_F(LineEditing, LongEntryRunsOnIntoTheNextRows) {
  PtySession s = at_output_prompt();
  // 39 cells are left on row 12 after the prompt.
  const std::string text = pattern(100);
  s.send(text);
  ASSERT_TRUE(shows(s, 13, text.substr(39), {13, 62})) << s.dump();
  EXPECT_EQ(s.row_text(12), output_prompt + text.substr(0, 39));

  s.send(std::string(key::home) + repeated(key::right, 38));
  ASSERT_TRUE(shows(s, 12, output_prompt + text.substr(0, 39), {12, 80})) << s.dump();
  s.send(std::string(key::ins) + "#");
  const std::string inserted = text.substr(0, 38) + "#" + text.substr(38);
  ASSERT_TRUE(shows(s, 13, inserted.substr(39), {13, 1})) << s.dump();
  EXPECT_EQ(s.row_text(12), output_prompt + inserted.substr(0, 39));
  EXPECT_EQ(s.cursor_shape(), CursorShape::block);

  s.send(key::backspace);
  ASSERT_TRUE(shows(s, 13, text.substr(39), {12, 80})) << s.dump();
  EXPECT_EQ(s.row_text(12), output_prompt + text.substr(0, 39));
  EXPECT_EQ(s.cursor_shape(), CursorShape::block);

  // Filling row 13 up to column 80 puts the cursor in column 1 of row 14.
  const std::string longer = text + pattern(19);
  s.send(std::string(key::end) + pattern(19));
  ASSERT_TRUE(shows(s, 13, longer.substr(39), {14, 1})) << s.dump();
  EXPECT_EQ(s.cursor_shape(), CursorShape::underline);
  s.send(key::backspace);
  ASSERT_TRUE(shows(s, 13, longer.substr(39, 79), {13, 80})) << s.dump();
  EXPECT_EQ(s.row_text(14), "");

  expect_output_named(s, longer.substr(0, 118));
}

// An entry that begins on the last row of the region scrolls the region when
// it runs past column 80; the label line on row 25 stays where it is, and
// the editing goes on across the two rows.
TEST_F(LineEditing, EntryAtTheBottomOfTheRegionScrollsIt) {
  PtySession s = at_input_prompt();
  s.send(key::ctrl_t);
  ASSERT_TRUE(s.wait_for_text(25, 1, label_row())) << s.dump();
  // Each "Redo from start" moves the prompt three rows down: 13, 16, 19, 22, 24.
  s.send(repeated("a,b\r", 5));
  ASSERT_TRUE(shows(s, 24, "Input File: ? ", {24, 15})) << s.dump();
  const std::string above = s.row_text(23);

  // 66 cells are left on row 24: a full row puts the cursor below it, so the
  // region scrolls up one row.
  const std::string text = pattern(66);
  s.send(text);
  ASSERT_TRUE(shows(s, 23, "Input File: ? " + text, {24, 1})) << s.dump();
  EXPECT_EQ(s.row_text(22), above);
  EXPECT_EQ(s.row_text(24), "");
  EXPECT_EQ(s.row_text_untrimmed(25), label_row());

  s.send("WXYZ");
  ASSERT_TRUE(shows(s, 24, "WXYZ", {24, 5})) << s.dump();
  s.send(repeated(key::left, 5) + std::string(key::del));
  ASSERT_TRUE(shows(s, 24, "XYZ", {23, 80})) << s.dump();
  EXPECT_EQ(s.row_text(23), "Input File: ? " + text.substr(0, 65) + "W");
  s.send(std::string(key::ins) + "@");
  ASSERT_TRUE(shows(s, 24, "WXYZ", {24, 1})) << s.dump();
  EXPECT_EQ(s.row_text(23), "Input File: ? " + text.substr(0, 65) + "@");
  EXPECT_EQ(s.cursor_shape(), CursorShape::block);
  s.send(key::ctrl_end);
  ASSERT_TRUE(shows(s, 24, "", {24, 1})) << s.dump();
  EXPECT_EQ(s.cursor_shape(), CursorShape::underline);
  EXPECT_EQ(s.row_text_untrimmed(25), label_row());

  const std::string value = text.substr(0, 65) + "@";
  s.send(key::enter);
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  s.send("out.txt\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0));
  EXPECT_EQ(read_file(lower(value)), "");  // created empty as the input
  EXPECT_EQ(read_file("out.txt"), "\r\n");
}

// Ctrl+T shows the label line on row 25 and a second one blanks it; the
// entry goes on either way, the cursor back at its place. The line stays on
// into the next prompt and is blanked when the run ends.
TEST_F(LineEditing, CtrlTSwitchesTheLabelLine) {
  write_file("abcd", "x");
  PtySession s = at_input_prompt();
  s.send("ab");
  ASSERT_TRUE(shows(s, 10, input_prompt + "ab", {10, 43})) << s.dump();
  s.send(key::ctrl_t);
  ASSERT_TRUE(shows(s, 25, label_row(), {10, 43})) << s.dump();
  EXPECT_EQ(s.row_text_untrimmed(25), label_row());

  s.send("c");
  ASSERT_TRUE(shows(s, 10, input_prompt + "abc", {10, 44})) << s.dump();
  s.send(key::ctrl_t);
  ASSERT_TRUE(shows(s, 25, "", {10, 44})) << s.dump();
  s.send("d");
  ASSERT_TRUE(shows(s, 10, input_prompt + "abcd", {10, 45})) << s.dump();

  s.send(key::ctrl_t);
  ASSERT_TRUE(shows(s, 25, label_row(), {10, 45})) << s.dump();
  s.send(key::enter);
  ASSERT_TRUE(shows(s, 12, output_prompt, {12, 42})) << s.dump();
  EXPECT_EQ(s.row_text_untrimmed(25), label_row());
  EXPECT_EQ(s.bells(), 0);

  s.send("out.txt\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0));
  EXPECT_EQ(s.row_text(25), "");
  EXPECT_EQ(read_file("out.txt"), "x\r\n");
}

// Keys typed before the entry began are its first keys, Enter included, also
// when the terminal was not in the run's hands as they were typed: before the
// program started and while it was stopped, the terminal's own settings
// turned Enter into a line feed.
TEST_F(LineEditing, KeysTypedAheadAreTheFirstKeysOfTheEntry) {
  write_file("in.txt", input_text);
  {
    PtyOptions options = nublo_options({});
    options.argv = {"/bin/sh", "-c", "until [ -e go ]; do sleep 0.01; done; exec \"$0\"",
                    options.argv[0]};
    PtySession s(options);
    s.send("in.txt\rout.txt\r");
    // The terminal's own echo: the keys wait in its queue, as it had them.
    ASSERT_TRUE(s.wait_for_text(2, 1, "out.txt")) << s.dump();
    write_file("go", "");
    const auto status = s.wait_exit();
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
    EXPECT_EQ(s.row_text(10), input_prompt + "in.txt");
    EXPECT_EQ(s.row_text(12), output_prompt + "out.txt");
    EXPECT_EQ(read_file("out.txt"), filtered(input_text));
  }
  std::filesystem::remove(path("out.txt"));
  {
    PtySession s = at_input_prompt();
    s.signal(SIGTSTP);
    ASSERT_TRUE(s.wait_for([](const PtySession& p) { return p.stopped(); })) << s.dump();
    s.send("in.txt\r");
    // Echoed by the terminal from the entry's cell on, then a line end.
    ASSERT_TRUE(s.wait_for([](const PtySession& p) {
      return p.cursor() == ScreenPos{11, 1};
    })) << s.dump();
    s.signal(SIGCONT);
    ASSERT_TRUE(shows(s, 12, output_prompt, {12, 42})) << s.dump();
    EXPECT_EQ(s.row_text(10), input_prompt + "in.txt");
    s.send("out.txt\r");
    const auto status = s.wait_exit();
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
    EXPECT_EQ(read_file("out.txt"), filtered(input_text));
  }
}

}  // namespace
}  // namespace nublo::e2e
