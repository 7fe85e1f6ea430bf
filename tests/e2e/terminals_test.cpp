// The run on the terminals it is used in: xterm and its relatives, tmux and
// GNU screen, the Linux console and rxvt show the same screen; a dumb
// terminal, or none named, and a locale that is not UTF-8 get only what they
// can show; a resize shows the whole screen again, clipped to the new size,
// and changes nothing in the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;

// Size of the raw output before a step, to wait for what the program sends
// after it.
struct Mark {
  std::size_t at;
};

bool cleared_since(const PtySession& s, Mark mark) {
  return s.raw_output().find("\x1b[2J", mark.at) != std::string::npos;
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
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) {
    return cleared_since(p, mark) && p.text_at(10, 27, 14) == "Input File: ? ";
  })) << s.dump();
  EXPECT_EQ(s.text_at(2, 27, 22), "NUBLO - The Quenthorax");
  EXPECT_EQ(s.row_text(10), std::string(26, ' ') + "Input File: ?");
  EXPECT_EQ(s.cursor(), (ScreenPos{10, 60}));
  EXPECT_TRUE(s.cursor_visible());

  mark.at = s.raw_output().size();
  s.resize(80, 25);
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) {
    return cleared_since(p, mark) && p.text_at(10, 66, 6) == "in.txt";
  })) << s.dump();
  EXPECT_EQ(s.cursor(), (ScreenPos{10, 72}));

  s.send("\r");
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  mark.at = s.raw_output().size();
  s.resize(50, 11);
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) { return cleared_since(p, mark); })) << s.dump();
  ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ?")) << s.dump();
  EXPECT_EQ(s.row_text(11), "");
  EXPECT_EQ(s.cursor(), (ScreenPos{11, 42}));

  mark.at = s.raw_output().size();
  s.resize(80, 25);
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) {
    return cleared_since(p, mark) && p.text_at(12, 27, 15) == "Output File: ? ";
  })) << s.dump();
  EXPECT_EQ(s.text_at(10, 66, 6), "in.txt");
  EXPECT_EQ(s.cursor(), (ScreenPos{12, 42}));

  s.send("out.txt\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
  EXPECT_EQ(s.row_text(15), std::string(26, ' ') + "Lines Copied:  0");
  EXPECT_EQ(s.row_text(17), std::string(26, ' ') + "Form Feeds removed:  1");
  EXPECT_EQ(read_file("out.txt"), filtered("text\x0c"));
}

// Resizes while the copy runs, to a terminal too narrow for 80 columns among
// them, change nothing in the run (the screen stays 80 by 25: a 40-column
// screen could not show the counters), and the last screen is complete.
TEST_F(Resize, DuringTheCopyTheRunGoesOnUnchanged) {
  std::string input;
  for (int i = 0; input.size() < (32u << 20); ++i) {
    input += "line of text " + std::to_string(i) + "\r\n";
    if (i % 1000 == 999) input += "\x0c\x1a";
  }
  write_file("big.txt", input);
  PtySession s = start_nublo({"big.txt", "out.txt"});
  ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:")) << s.dump();
  for (const auto& [columns, rows] : {std::pair{40, 20}, std::pair{100, 50}, std::pair{80, 25}}) {
    const Mark mark{s.raw_output().size()};
    s.resize(columns, rows);
    ASSERT_TRUE(s.wait_for([&](const PtySession& p) { return cleared_since(p, mark); }))
        << s.dump();
  }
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

}  // namespace
}  // namespace nublo::e2e
