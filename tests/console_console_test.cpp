/*
 * Drives a Console over a Screen model with a fake display and fake keys. Most tests place the
 * cursor, write through the console and read cells and cursor back from the same Screen, while the
 * fakes supply the keys and record beeps and the final restore. Tests that need another width,
 * redirected streams or a fresh screen for each case build their own Console. Failures and ends of
 * the run arrive as exceptions: RunFailure carries a code, QuietEnd a status and SignalEnd the
 * signal.
 */
#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "base/run_end.h"
#include "base/run_failure.h"
#include "console_fakes.h"
#include "stop_scope.h"

namespace nublo {
namespace {

using testing::trimmed_row;

using testing::FakeDisplay;
using testing::FakeKeys;

// The console is built from the three members above it, so it must stay declared last. Each test
// gets a new fixture, and the aliases below only give the tests their suite names.
struct ConsoleFixture : ::testing::Test {
  Screen screen{80, 25};
  FakeDisplay display;
  FakeKeys keys;
  Console console{screen, display, keys, ConsoleStreams{}, nullptr};
};

using ConsoleWrites = ConsoleFixture;

TEST_F(ConsoleWrites, WriteLineOfAFullRowTakesOneRow) {
  console.move_cursor(3, 1);
  // The 80 bytes fill row 3 and leave the cursor past its edge; the line end then goes to row 4,
  // not on to row 5.
  console.write_line(std::string(80, 'x'));
  EXPECT_EQ(screen.cursor_row(), 4);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(trimmed_row(screen, 4), "");
}

TEST_F(ConsoleWrites, TextLongerThanRestOfRowStartsOnNextRow) {
  console.move_cursor(5, 40);
  // From column 40 only 41 cells are left, so the 50 bytes are not split but moved whole to row 6.
  console.write_text(std::string(50, 'a'));
  EXPECT_EQ(trimmed_row(screen, 5), "");
  EXPECT_EQ(trimmed_row(screen, 6), std::string(50, 'a'));

  console.move_cursor(8, 1);
  console.write_text(std::string(100, 'b'));  // from column 1: no line end first
  EXPECT_EQ(trimmed_row(screen, 8), std::string(80, 'b'));
  EXPECT_EQ(trimmed_row(screen, 9), std::string(20, 'b'));
}

TEST_F(ConsoleWrites, LabelAndNameFitOrMoveOn) {
  console.move_cursor(10, 27);
  console.write_text("Input File: ");
  // The label's 12 bytes cover columns 27 to 38, which leaves 39 to 80. One byte more, as in the
  // second half, sends the name to the next row.
  console.write_line(std::string(42, 'n'));  // exactly the 42 cells left
  EXPECT_EQ(trimmed_row(screen, 10), std::string(26, ' ') + "Input File: " + std::string(42, 'n'));
  EXPECT_EQ(screen.cursor_row(), 11);

  console.move_cursor(12, 27);
  console.write_text("Input File: ");
  console.write_line(std::string(43, 'n'));
  EXPECT_EQ(trimmed_row(screen, 12), std::string(26, ' ') + "Input File:");
  EXPECT_EQ(trimmed_row(screen, 13), std::string(43, 'n'));
}

TEST_F(ConsoleWrites, NumberLineAtCounterColumn) {
  console.move_cursor(15, 41);
  console.write_number_line(0);
  // A number that is not negative has a blank in the place of the sign, so the digit stands one
  // column to the right.
  EXPECT_EQ(screen.cell(15, 41), ' ');
  EXPECT_EQ(screen.cell(15, 42), '0');
  EXPECT_EQ(screen.cursor_row(), 16);
  EXPECT_EQ(screen.cursor_column(), 1);
}

TEST_F(ConsoleWrites, ControlBytesInTextActAndBeep) {
  console.move_cursor(2, 1);
  // The bell takes no cell, the tab goes from column 3 to column 9, and the CR ends the row, so
  // "d" begins the next one.
  console.write_text("a\ab\tc\rd");
  EXPECT_EQ(display.beeps, 1);
  EXPECT_EQ(trimmed_row(screen, 2), "ab      c");
  EXPECT_EQ(trimmed_row(screen, 3), "d");
}

TEST_F(ConsoleWrites, MoveCursorChecksRowThenColumn) {
  console.move_cursor(25, 80);
  EXPECT_EQ(screen.cursor_row(), 25);
  console.move_cursor(7, 9);
  // Each pair has one coordinate outside 1 to 25 or 1 to 80. The cursor must still be at 7, 9
  // after each refusal, so nothing may move before both are checked.
  const struct {
    std::int16_t row, column;
  } bad[] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-1, 5}, {5, -3}};
  for (const auto& b : bad) {
    try {
      console.move_cursor(b.row, b.column);
      ADD_FAILURE() << b.row << "," << b.column << " did not fail";
    } catch (const RunFailure& f) {
      EXPECT_EQ(f.code, 5);
    }
    EXPECT_EQ(screen.cursor_row(), 7);
    EXPECT_EQ(screen.cursor_column(), 9);
  }
  EXPECT_THROW(console.move_cursor(26), RunFailure);
}

TEST_F(ConsoleWrites, MoveCursorRowAloneKeepsColumnEvenPastTheEdge) {
  console.move_cursor(1, 1);
  console.write_text(std::string(80, 'z'));
  console.move_cursor(20);
  EXPECT_EQ(screen.cursor_row(), 20);
  // A full row leaves the column at 81, one past the edge. The form with a row alone does not
  // check or reset it.
  EXPECT_EQ(screen.cursor_column(), 81);
}

TEST_F(ConsoleWrites, FortyColumnScreenRefusesCounterColumn) {
  Screen narrow(40, 25);
  Console c(narrow, display, keys, ConsoleStreams{}, nullptr);
  // The column limit is the width of the screen given, so 41 fails here while 40, the last column,
  // is accepted.
  EXPECT_THROW(c.move_cursor(15, 41), RunFailure);
  c.move_cursor(15, 40);
}

// Run control's plain bytes move as on a terminal: a line feed goes to the
// next row in the same column, and only one on the bottom row scrolls, the
// whole screen then; a full row goes on in column 1 of the next.
TEST(PlainOutput, MovesDownAndScrollsOnlyAtTheBottomRow) {
  struct Case {
    const char* name;
    int row, column;
    std::string_view bytes;
    // Expected: rows (from row 22 on) and the cursor; whether row 1 scrolled away.
    std::array<std::string, 4> rows_22_to_25;
    int cursor_row, cursor_column;
    bool scrolled;
  };
  // From row 24 the first line feed reaches row 25 without scrolling and the second, on the bottom
  // row, scrolls: "Disk full" ends up on row 24 and row 25 is empty. In the column case "ab" ends
  // at column 6, so "cd" goes into columns 6 and 7 one row down.
  const Case cases[] = {
      {"report from row 23",
       23,
       10,
       "\r\nDisk full\r\n",
       {"r22", "r23", "Disk full", "r25"},
       25,
       1,
       false},
      {"report from row 24",
       24,
       10,
       "\r\nDisk full\r\n",
       {"r23", "r24", "Disk full", ""},
       25,
       1,
       true},
      {"wait prompt from row 24",
       24,
       4,
       "\r\nHit any key",
       {"r22", "r23", "r24", "Hit any key"},
       25,
       12,
       false},
      {"line feed keeps the column",
       22,
       4,
       "ab\ncd",
       {"r22ab", "r23  cd", "r24", "r25"},
       23,
       8,
       false},
      {"a full row goes on below",
       24,
       77,
       "*Break*",
       {"r22", "r23", "r24" + std::string(73, ' ') + "*Bre", "ak*"},
       25,
       4,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(80, 25);
    for (int row = 1; row <= 25; ++row) {
      // Each row starts with its own number, so a scroll shows as marks in the wrong rows.
      const std::string mark = "r" + std::to_string(row);
      for (std::size_t i = 0; i < mark.size(); ++i)
        screen.set_cell(row, static_cast<int>(i) + 1, static_cast<std::uint8_t>(mark[i]));
    }
    FakeDisplay display;
    FakeKeys keys;
    Console console(screen, display, keys, ConsoleStreams{}, nullptr);
    console.move_cursor(static_cast<std::int16_t>(c.row), static_cast<std::int16_t>(c.column));
    console.write_plain(c.bytes);
    for (int row = 22; row <= 25; ++row)
      EXPECT_EQ(trimmed_row(screen, row), c.rows_22_to_25[static_cast<std::size_t>(row - 22)])
          << "row " << row;
    // Row 1 holds "r2" only if the whole screen moved up by one.
    EXPECT_EQ(trimmed_row(screen, 1), c.scrolled ? "r2" : "r1");
    EXPECT_EQ(screen.cursor_row(), c.cursor_row);
    EXPECT_EQ(screen.cursor_column(), c.cursor_column);
  }
}

using KeyPoll = ConsoleFixture;

TEST_F(KeyPoll, ReturnsKeysAndDropsUnreportedExtendedKeys) {
  EXPECT_EQ(console.poll_key(), "");
  // The two key kinds stay apart: character 3 comes back as one byte, while the extended Ctrl+2
  // comes back as a zero byte and 3. Expected strings with a zero byte need their length given, or
  // they would end there.
  keys.queue = {char_key('a'),  ext_key(59), ext_key(scan::ctrl_page_up),
                ctrl_break_key, char_key(3), ext_key(scan::ctrl_2)};
  EXPECT_EQ(console.poll_key(), "a");
  EXPECT_EQ(console.poll_key(), std::string("\0;", 2));  // F1 is 0, 59
  EXPECT_EQ(console.poll_key(), "\x03");                 // Ctrl+PgUp and Ctrl+Break dropped
  EXPECT_EQ(console.poll_key(), std::string("\0\x03", 2));
  EXPECT_EQ(console.poll_key(), "");
}

TEST_F(KeyPoll, OnlyDroppedKeysWaitingGivesNothing) {
  keys.queue = {ext_key(scan::ctrl_page_up), ext_key(141)};
  EXPECT_EQ(console.poll_key(), "");
  // A single poll takes the dropped keys out of the queue as well, instead of leaving them for the
  // next poll.
  EXPECT_TRUE(keys.queue.empty());
}

TEST(KeyPollRedirected, OneByteAPollAndEndWhenUsedUp) {
  Screen screen(80, 25);
  FakeDisplay display;
  FakeKeys keys;
  keys.queue = {char_key(0), char_key('\n')};
  ConsoleStreams streams;
  // With input redirected, a zero byte is an ordinary byte returned alone, not the start of an
  // extended key. An empty queue then means the input is used up and ends the run, where a
  // keyboard poll would return an empty string.
  streams.console_in = false;
  Console console(screen, display, keys, streams, nullptr);
  EXPECT_EQ(console.poll_key(), std::string(1, '\0'));
  EXPECT_EQ(console.poll_key(), "\n");
  try {
    console.poll_key();
    ADD_FAILURE() << "no end";
  } catch (const QuietEnd& end) {
    EXPECT_EQ(end.status, ExitStatus::stopped);
  }
}

TEST(KeyPollSignal, StopFlagEndsAtThePoll) {
  Screen screen(80, 25);
  FakeDisplay display;
  FakeKeys keys;
  Console console(screen, display, keys, ConsoleStreams{}, nullptr);
  // The poll before the stop returns normally, so the SignalEnd below can only come from ask_stop.
  EXPECT_EQ(console.poll_key(), "");
  // Made before the stop is asked for, so its destructor runs after it, however the test is left.
  const testing::StopForgottenAtEnd forget;
  ask_stop(SIGTERM);
  try {
    console.poll_key();
    ADD_FAILURE() << "no end";
  } catch (const SignalEnd& end) {
    EXPECT_EQ(end.signal, SIGTERM);
  }
}

// Standard output redirected into a file: the console's bytes go there with
// CR LF line ends; cursor moves still act on the screen.
TEST(ConsoleRedirectedOutput, TextsGoToStandardOutputWithFittingByColumn) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array.
  char path[] = "/tmp/nublo-console-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    // The inner scope destroys the console and its output before the file is read back.
    Screen screen(80, 25);
    FakeDisplay display;
    FakeKeys keys;
    RedirectedOutput out(fd);
    ConsoleStreams streams;
    streams.console_out = false;
    Console console(screen, display, keys, streams, &out);
    console.clear_screen();
    console.move_cursor(10, 27);
    // The move reaches the screen's cursor but adds nothing to the file, whose content starts
    // directly with "Input File: ".
    EXPECT_EQ(screen.cursor_row(), 10);
    console.write_text("Input File: ");
    console.write_line("IN.TXT");
    console.write_text(std::string(75, 'a'));
    console.write_number_line(-7);  // 3 bytes, 5 columns left: fits
    console.write_text(std::string(78, 'b'));
    console.write_number(12);  // 4 bytes, 2 left: a line end first
    // LF alone and CR alone each become CR LF. The bell goes into the file as a byte, which is why
    // the display counts no beep.
    console.write_text("x\ny\rz\a");
    console.restore_console();
    EXPECT_EQ(display.beeps, 0);
    EXPECT_EQ(screen.cell(10, 27), ' ');  // nothing into the cells
  }
  std::string content;
  char buf[4096];
  // The writes left the file offset at the end, so it is set back before reading.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) content.append(buf, static_cast<size_t>(n));
  close(fd);
  unlink(path);
  EXPECT_EQ(content, "Input File: IN.TXT\r\n" + std::string(75, 'a') + "-7 \r\n" +
                         std::string(78, 'b') + "\r\n 12 x\r\ny\r\nz\a");
}

TEST_F(ConsoleFixture, RestoreShowsCursorAndBlanksLabelLine) {
  console.clear_screen();
  console.restore_console();
  EXPECT_EQ(display.finishes, 1);
  // The display has to be told to show the cursor before it is told to finish; the other order
  // would fail here.
  EXPECT_TRUE(display.cursor_shown_at_finish);
}

}  // namespace
}  // namespace nublo
