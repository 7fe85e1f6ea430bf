// The run on the terminals it is used in: xterm and its relatives, tmux and
// GNU screen, the Linux console and rxvt show the same screen; a dumb
// terminal, or none named, and a locale that is not UTF-8 get only what they
// can show; a terminal narrower than 80 columns shows the left columns; a
// resize shows the whole screen again, clipped to the new size, and changes
// nothing in the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;

// What a user sees: every row's text and the cursor.
struct Snapshot {
  std::vector<std::string> rows;
  ScreenPos cursor;
  bool cursor_visible = false;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

void PrintTo(const Snapshot& shot, std::ostream* out) {
  for (std::size_t r = 0; r < shot.rows.size(); ++r) *out << "\n" << r + 1 << "|" << shot.rows[r];
  *out << "\ncursor at " << shot.cursor.row << "," << shot.cursor.column
       << (shot.cursor_visible ? ", shown" : ", hidden");
}

Snapshot snapshot(const PtySession& s) {
  Snapshot shot;
  for (int r = 1; r <= s.rows(); ++r) shot.rows.push_back(s.row_text(r));
  shot.cursor = s.cursor();
  shot.cursor_visible = s.cursor_visible();
  return shot;
}

// Whether some row shows `text`.
bool shows(const PtySession& s, std::string_view text) {
  for (int r = 1; r <= s.rows(); ++r) {
    if (s.row_text(r).find(text) != std::string::npos) return true;
  }
  return false;
}

// A terminal type, what its keys send, and where the cursor stands in insert
// mode at the first prompt and at the second prompt.
struct TerminalType {
  const char* term;  // null: TERM unset
  const char* home;
  const char* end;
  ScreenPos inserting_at{10, 42};
  ScreenPos second_prompt_at{12, 42};
};

void PrintTo(const TerminalType& t, std::ostream* out) { *out << (t.term ? t.term : "(unset)"); }

constexpr TerminalType xterm{"xterm-256color", "\x1b[H", "\x1b[F"};

// One run with both names typed at the prompts, the first one edited with
// the terminal's Home and Ins keys: the screen in insert mode, at the second
// prompt and at the end; the status and the output file.
struct RunSeen {
  Snapshot inserting;
  CursorShape inserting_shape{};
  Snapshot second_prompt;
  CursorShape second_prompt_shape{};
  Snapshot end;
  ExitStatus status;
  std::string output;
  std::string raw;
};

class Terminals : public E2eTest {
 protected:
  RunSeen run_on(const TerminalType& type) {
    write_file("in.txt", "one\r\ntwo\x0c\x1a");
    std::filesystem::remove(path("out.txt"));
    PtyOptions options = nublo_options({});
    options.env = {{"LANG", "C.UTF-8"}};
    if (type.term == nullptr) {
      options.unset_env.push_back("TERM");
    } else {
      options.env.emplace_back("TERM", type.term);
    }
    PtySession s(options);
    RunSeen run;
    EXPECT_TRUE(s.wait_for([](const PtySession& p) { return shows(p, "Input File: ?"); }))
        << s.dump();
    s.send(std::string("n.txt") + type.home + "\x1b[2~i");
    // Up to the cursor's move and show, the frame's end.
    const auto shown_at = [](std::string_view text, ScreenPos at) {
      return [=](const PtySession& p) {
        return shows(p, text) && p.cursor() == at && p.cursor_visible();
      };
    };
    EXPECT_TRUE(s.wait_for(shown_at("? in.txt", type.inserting_at))) << s.dump();
    run.inserting = snapshot(s);
    run.inserting_shape = s.cursor_shape();
    s.send(std::string(type.end) + "\r");
    EXPECT_TRUE(s.wait_for(shown_at("Output File: ?", type.second_prompt_at))) << s.dump();
    run.second_prompt = snapshot(s);
    run.second_prompt_shape = s.cursor_shape();
    s.send("out.txt\r");
    const auto status = s.wait_exit();
    EXPECT_TRUE(status) << s.dump();
    run.status = status.value_or(ExitStatus{});
    run.end = snapshot(s);
    run.output = file_exists("out.txt") ? read_file("out.txt") : "(none)";
    run.raw = s.raw_output();
    return run;
  }
};

class SameScreen : public Terminals, public ::testing::WithParamInterface<TerminalType> {};

// xterm's relatives, tmux, GNU screen, rxvt and the Linux console show the
// same texts and cursor at every step as xterm does, each decoding its own
// Home key, and the run ends the same.
TEST_P(SameScreen, AsOnXterm) {
  const RunSeen reference = run_on(xterm);
  ASSERT_EQ(reference.status, ExitStatus::exit_code(0));
  ASSERT_EQ(reference.output, "one\r\ntwo\r\n\r\n");
  ASSERT_EQ(reference.inserting.cursor, (ScreenPos{10, 42}));
  ASSERT_EQ(reference.inserting_shape, CursorShape::block);
  ASSERT_EQ(reference.second_prompt_shape, CursorShape::underline);

  const TerminalType& type = GetParam();
  const RunSeen run = run_on(type);
  EXPECT_EQ(run.inserting, reference.inserting);
  EXPECT_EQ(run.second_prompt, reference.second_prompt);
  EXPECT_EQ(run.end, reference.end);
  EXPECT_EQ(run.status, reference.status);
  EXPECT_EQ(run.output, reference.output);
  if (std::string_view(type.term) == "linux") {
    // The console's own shapes, which the emulator here skips: lower half
    // for insert, underline, then its default.
    EXPECT_NE(run.raw.find("\x1b[?4c"), std::string::npos);
    EXPECT_NE(run.raw.find("\x1b[?2c"), std::string::npos);
    EXPECT_TRUE(run.raw.ends_with("\x1b[?0c\x1b[?25h"));
    EXPECT_EQ(run.raw.find(" q"), std::string::npos);
  } else {
    EXPECT_EQ(run.inserting_shape, CursorShape::block);
    EXPECT_EQ(run.second_prompt_shape, CursorShape::underline);
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, SameScreen,
                         ::testing::Values(TerminalType{"xterm", "\x1b[H", "\x1b[F"},
                                           TerminalType{"screen", "\x1b[1~", "\x1b[4~"},
                                           TerminalType{"screen-256color", "\x1b[1~", "\x1b[4~"},
                                           TerminalType{"tmux-256color", "\x1b[1~", "\x1b[4~"},
                                           TerminalType{"rxvt-unicode-256color", "\x1b[7~",
                                                        "\x1b[8~"},
                                           TerminalType{"linux", "\x1b[1~", "\x1b[4~"}),
                         [](const auto& info) {
                           std::string name = info.param.term;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A dumb terminal, or one not named, is sent printable ASCII, CR, LF and
// nothing else: the screen as lines one below the other. The run ends as it
// does on xterm.
TEST_F(Terminals, DumbOrUnknownTerminalGetsLinesOfTextAndTheSameRun) {
  const RunSeen reference = run_on(xterm);
  // On the lines the rows between the banner and the prompts stand closer.
  for (const TerminalType type : {TerminalType{"dumb", "\x1b[H", "\x1b[F", {9, 42}, {11, 42}},
                                  TerminalType{nullptr, "\x1b[H", "\x1b[F", {9, 42}, {11, 42}}}) {
    SCOPED_TRACE(type.term ? type.term : "(unset)");
    const RunSeen run = run_on(type);
    EXPECT_EQ(run.status, reference.status);
    EXPECT_EQ(run.output, reference.output);
    for (const char c : run.raw) {
      ASSERT_TRUE(c == '\r' || c == '\n' || (c >= 32 && c <= 126)) << static_cast<int>(c);
    }
    const std::string pad(26, ' ');
    const std::vector<std::string> lines(run.end.rows.begin(), run.end.rows.begin() + 17);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         pad + "NUBLO - The Quenthorax",
                         pad + "Version 1.0, 10 Dec 93",
                         "",
                         std::string(14, ' ') + "A program to remove EOF and FF from text files",
                         std::string(20, ' ') + "Copyright (C) 1993 The Quenthorax",
                         "",
                         "",
                         "",
                         pad + "Input File: ? in.txt",
                         "",
                         pad + "Output File: ? out.txt",
                         "",
                         "",
                         pad + "Lines Copied:  1",
                         pad + "End-of-File marks removed:  1",
                         pad + "Form Feeds removed:  1",
                         "",
                     }));
    // The end's line is where row 20 would be below the counters.
    EXPECT_EQ(run.end.cursor, (ScreenPos{19, 1}));
  }
}

// Outside a UTF-8 locale characters are typed in ISO 8859-1 and the screen
// is sent ASCII only: a typed e with acute (code page 437 byte 130) shows as
// its stand-in e (a character code page 437 lacks is a '?', which the
// typed-names tests show). The rest of the run is as in a UTF-8 locale. A locale that is not
// installed is the C locale, whatever its name says.
TEST_F(Terminals, LocaleNotUtf8GetsAsciiStandInsAndNeverUtf8) {
  for (const char* lang : {"C", "en_US.ISO-8859-1", "xx_XX.UTF-8"}) {
    SCOPED_TRACE(lang);
    write_file("in.txt", "x");
    PtyOptions options = nublo_options({"in.txt"});
    options.env = {{"TERM", "xterm-256color"}, {"LANG", lang}};
    PtySession s(options);
    ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
    // e acute, as a Latin-1 byte.
    s.send("caf\xe9.txt\r");
    const auto status = s.wait_exit();
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::exit_code(0));
    EXPECT_EQ(s.row_text(12), std::string(26, ' ') + "Output File: ? cafe.txt");
    EXPECT_EQ(s.row_text(15), std::string(26, ' ') + "Lines Copied:  0");
    for (const char c : s.raw_output()) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      if (entry.path().filename() != "in.txt")
        made.push_back(read_file(entry.path().filename().string()));
    }
    EXPECT_EQ(made, std::vector<std::string>{"x\r\n"});
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      if (entry.path().filename() != "in.txt") std::filesystem::remove(entry.path());
    }
  }
}

// Size of the raw output before a step, to wait for what the program sends
// after it.
struct Mark {
  std::size_t at;
};

bool cleared_since(const PtySession& s, Mark mark) {
  return s.raw_output().find("\x1b[2J", mark.at) != std::string::npos;
}

// A whole screen drawn since `mark`, up to the frame's last bytes: those that
// show the cursor at a prompt.
bool prompt_drawn_since(const PtySession& s, Mark mark) {
  return cleared_since(s, mark) && s.raw_output().ends_with("\x1b[?25h");
}

class Resize : public E2eTest {};

// At a prompt the screen is drawn again at once, clipped to the smaller
// terminal; growing back shows what was cut off. The run goes on unchanged.
TEST_F(Resize, AtAPromptTheWholeScreenComesBackAtOnce) {
  write_file("in.txt", "text\x0c");
  PtySession s = start_nublo({});
  ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
  // Leading blanks are not part of the name; they carry it past column 60.
  const std::string blanks(25, ' ');
  s.send(blanks + "in.txt");
  ASSERT_TRUE(s.wait_for_text(10, 66, "in.txt")) << s.dump();

  Mark mark{s.raw_output().size()};
  s.resize(60, 20);
  // The cursor is shown on the last column.
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) { return prompt_drawn_since(p, mark); }))
      << s.dump();
  EXPECT_EQ(s.cursor(), (ScreenPos{10, 60}));
  EXPECT_EQ(s.text_at(2, 27, 22), "NUBLO - The Quenthorax");
  EXPECT_EQ(s.row_text(10), std::string(26, ' ') + "Input File: ?");

  mark.at = s.raw_output().size();
  s.resize(80, 25);
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) { return prompt_drawn_since(p, mark); }))
      << s.dump();
  EXPECT_EQ(s.cursor(), (ScreenPos{10, 72}));
  EXPECT_EQ(s.text_at(10, 66, 6), "in.txt");

  s.send("\r");
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  mark.at = s.raw_output().size();
  s.resize(50, 11);
  // Row 12 is cut off; the cursor stands on the last row.
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) { return prompt_drawn_since(p, mark); }))
      << s.dump();
  EXPECT_EQ(s.cursor(), (ScreenPos{11, 42}));
  EXPECT_EQ(s.text_at(10, 27, 13), "Input File: ?");
  EXPECT_EQ(s.row_text(11), "");

  mark.at = s.raw_output().size();
  s.resize(80, 25);
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) { return prompt_drawn_since(p, mark); }))
      << s.dump();
  EXPECT_EQ(s.cursor(), (ScreenPos{12, 42}));
  EXPECT_EQ(s.text_at(12, 27, 15), "Output File: ? ");
  EXPECT_EQ(s.text_at(10, 66, 6), "in.txt");

  s.send("out.txt\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
  EXPECT_EQ(s.row_text(15), std::string(26, ' ') + "Lines Copied:  0");
  EXPECT_EQ(s.row_text(17), std::string(26, ' ') + "Form Feeds removed:  1");
  EXPECT_EQ(read_file("out.txt"), filtered("text\x0c"));
}

// Resizes while the copy runs, to a terminal narrower than 80 columns among
// them, change nothing in the run (the screen stays 80 by 25 and only what is
// shown of it changes), and the last screen is complete.
TEST_F(Resize, DuringTheCopyTheRunGoesOnUnchanged) {
  // The input comes through a named pipe that the test feeds, so the copy
  // runs for as long as the test needs, however fast it copies.
  std::string input;
  for (int i = 0; input.size() < (4u << 20); ++i) {
    input += "line of text " + std::to_string(i) + "\r\n";
    if (i % 1000 == 999) input += "\x0c\x1a";
  }
  ASSERT_EQ(::mkfifo(path("big.txt").c_str(), 0600), 0);
  PtySession s = start_nublo({"big.txt", "out.txt"});
  const int feed = ::open(path("big.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const auto send_part = [&](std::size_t part) {
    const std::size_t from = input.size() * part / 4;
    const std::size_t to = input.size() * (part + 1) / 4;
    for (std::size_t at = from; at < to;) {
      const ssize_t n = ::write(feed, input.data() + at, to - at);
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
    }
  };
  send_part(0);
  ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:")) << s.dump();
  std::size_t part = 1;
  for (const auto& [columns, rows] : {std::pair{40, 20}, std::pair{100, 50}, std::pair{80, 25}}) {
    const Mark mark{s.raw_output().size()};
    s.resize(columns, rows);
    // Drawn while the copy waits for its input, and the copy goes on.
    ASSERT_TRUE(s.wait_for([&](const PtySession& p) { return cleared_since(p, mark); }))
        << s.dump();
    send_part(part++);
  }
  ::close(feed);
  const bool resized_while_copying = !s.exit_status();
  const auto status = s.wait_exit(60s);
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
  EXPECT_TRUE(resized_while_copying);
  EXPECT_EQ(read_file("out.txt"), filtered(input));
  EXPECT_EQ(s.text_at(2, 27, 22), "NUBLO - The Quenthorax");
  EXPECT_EQ(s.row_text(10), std::string(26, ' ') + "Input File: BIG.TXT");
  EXPECT_EQ(s.row_text(12), std::string(26, ' ') + "Output File: OUT.TXT");
  const auto count = [&](char byte) {
    return std::to_string(std::count(input.begin(), input.end(), byte));
  };
  EXPECT_EQ(s.row_text(15), std::string(26, ' ') + "Lines Copied:  " + count('\r'));
  EXPECT_EQ(s.row_text(16), std::string(26, ' ') + "End-of-File marks removed:  " + count('\x1a'));
  EXPECT_EQ(s.row_text(17), std::string(26, ' ') + "Form Feeds removed:  " + count('\x0c'));
  EXPECT_EQ(s.cursor(), (ScreenPos{20, 1}));
}

// A terminal narrower than 80 columns shows the left columns of the
// 80-column screen, as a lower one shows its top rows: the run is the same.
class Narrow : public E2eTest {
 protected:
  // The rows of the screen at the end of a run from the command line on
  // in.txt into out.txt, on 80 columns; the rows not listed are blank.
  static std::vector<std::string> end_screen(std::string_view input) {
    const auto count = [&](char byte) {
      return std::to_string(std::count(input.begin(), input.end(), byte));
    };
    std::vector<std::string> rows(25);
    rows[1] = std::string(26, ' ') + "NUBLO - The Quenthorax";
    rows[2] = std::string(26, ' ') + "Version 1.0, 10 Dec 93";
    rows[4] = std::string(14, ' ') + "A program to remove EOF and FF from text files";
    rows[5] = std::string(20, ' ') + "Copyright (C) 1993 The Quenthorax";
    rows[9] = std::string(26, ' ') + "Input File: IN.TXT";
    rows[11] = std::string(26, ' ') + "Output File: OUT.TXT";
    rows[14] = std::string(26, ' ') + "Lines Copied:  " + count('\r');
    rows[15] = std::string(26, ' ') + "End-of-File marks removed:  " + count('\x1a');
    rows[16] = std::string(26, ' ') + "Form Feeds removed:  " + count('\x0c');
    return rows;
  }

  // What a terminal of `columns` shows of an 80-column row.
  static std::string left_part(const std::string& row, int columns) {
    std::string shown = row.substr(0, static_cast<std::size_t>(columns));
    return shown.erase(shown.find_last_not_of(' ') + 1);
  }
};

TEST_F(Narrow, CopyEndsWellAndShowsTheLeftColumns) {
  std::string input;
  for (int i = 0; i < 3000; ++i)
    input += "line " + std::to_string(i) + (i % 97 ? "\r\n" : "\x0c\x1a");
  write_file("in.txt", input);
  const std::vector<std::string> expected = end_screen(input);
  for (const auto& [columns, rows] : {std::pair{79, 25}, std::pair{60, 20}, std::pair{40, 25}}) {
    SCOPED_TRACE(std::to_string(columns) + " by " + std::to_string(rows));
    std::filesystem::remove(path("out.txt"));
    PtySession s = start_nublo({"in.txt", "out.txt"}, columns, rows);
    const auto status = s.wait_exit();
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
    EXPECT_EQ(read_file("out.txt"), filtered(input));
    ASSERT_EQ(s.columns(), columns);
    for (int r = 1; r <= rows; ++r)
      EXPECT_EQ(s.row_text(r), left_part(expected[static_cast<std::size_t>(r - 1)], columns))
          << "row " << r;
    EXPECT_EQ(s.cursor(), (ScreenPos{20, 1}));
    EXPECT_TRUE(s.cursor_visible());
  }
}

// A prompt beyond the last column is still answered; growing the terminal
// to 80 by 25 shows the whole screen, and the run ends as on 80 columns.
TEST_F(Narrow, AResizeTo80ColumnsShowsTheWholeScreen) {
  write_file("in.txt", "one\r\ntwo\x0c");
  PtySession s = start_nublo({"in.txt"}, 40, 25);
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ?")) << s.dump();
  EXPECT_EQ(s.row_text(10), std::string(26, ' ') + "Input File: IN");
  // The cursor of the entry at column 42 stands on the last column.
  EXPECT_EQ(s.cursor(), (ScreenPos{12, 40}));

  const Mark mark{s.raw_output().size()};
  s.resize(80, 25);
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) { return prompt_drawn_since(p, mark); }))
      << s.dump();
  EXPECT_EQ(s.row_text(10), std::string(26, ' ') + "Input File: IN.TXT");
  EXPECT_EQ(s.row_text_untrimmed(12).substr(26, 15), "Output File: ? ");
  EXPECT_EQ(s.cursor(), (ScreenPos{12, 42}));

  s.send("out.txt\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
  EXPECT_EQ(read_file("out.txt"), filtered("one\r\ntwo\x0c"));
  std::vector<std::string> expected = end_screen("one\r\ntwo\x0c");
  expected[11] = std::string(26, ' ') + "Output File: ? out.txt";
  for (int r = 1; r <= 25; ++r)
    EXPECT_EQ(s.row_text(r), expected[static_cast<std::size_t>(r - 1)]) << "row " << r;
}

}  // namespace
}  // namespace nublo::e2e
