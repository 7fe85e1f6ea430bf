#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "stop_scope.h"
#include "system/stop.h"
#include "terminal/async_flags.h"
#include "terminal/terminal_display.h"
#include "terminal_pty.h"
#include "terminal_vt.h"

namespace nublo {
namespace {

using testing::FakeVt;
using testing::Pty;

void set_size(const Pty& pty, int columns, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  ASSERT_EQ(::ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
}

// A display without its frame timer: frames are due only when a test says so.
class TerminalDisplayTest : public ::testing::Test {
 protected:
  TerminalDisplayTest() {
    set_size(pty_, 80, 25);
    terminal_.emplace(pty_.slave(), caps_for("xterm", true));
    display_.emplace(*terminal_, 0);
    screen_.put_bytes("NUBLO");
  }

  Pty pty_;
  std::optional<Terminal> terminal_;
  std::optional<TerminalDisplay> display_;
  Screen screen_{80, 25};
};

TEST_F(TerminalDisplayTest, ForcedRefreshDrawsTheModel) {
  display_->refresh(screen_, true);
  FakeVt vt(80, 25);
  vt.apply(pty_.output());
  EXPECT_TRUE(vt.errors().empty());
  EXPECT_EQ(vt.clears(), 1);
  EXPECT_EQ(vt.at(1, 1), U'N');
  EXPECT_EQ(vt.at(1, 5), U'O');
  EXPECT_FALSE(vt.cursor_visible());
}

TEST_F(TerminalDisplayTest, DrawsOnlyWhenAFrameIsDueAndSomethingChanged) {
  display_->refresh(screen_, true);
  pty_.output();

  async::frame_due = 0;
  screen_.set_cell(2, 1, 'x');
  display_->refresh(screen_, false);
  EXPECT_EQ(pty_.output(), "");

  async::frame_due = 1;
  display_->refresh(screen_, false);
  EXPECT_EQ(pty_.output(), "\x1b[2;1Hx");
  EXPECT_EQ(async::frame_due, 0);

  // Due, but nothing changed: nothing is sent and the frame stays due.
  async::frame_due = 1;
  display_->refresh(screen_, false);
  EXPECT_EQ(pty_.output(), "");
  EXPECT_EQ(async::frame_due, 1);
  screen_.set_cell(2, 2, 'y');
  display_->refresh(screen_, false);
  EXPECT_EQ(pty_.output(), "\x1b[2;2Hy");

  // Forced, with nothing changed: nothing to send either.
  display_->refresh(screen_, true);
  EXPECT_EQ(pty_.output(), "");
}

TEST_F(TerminalDisplayTest, ResizeRedrawsEverythingClippedToTheNewSize) {
  for (int r = 1; r <= 25; ++r) screen_.fill_row(r, '#');
  display_->refresh(screen_, true);
  pty_.output();
  set_size(pty_, 40, 10);
  async::resized = 1;
  async::frame_due = 1;
  display_->refresh(screen_, false);
  FakeVt vt(40, 10);  // flags any move or glyph beyond 40 by 10
  vt.apply(pty_.output());
  EXPECT_TRUE(vt.errors().empty()) << vt.errors().front();
  EXPECT_EQ(vt.clears(), 1);
  EXPECT_EQ(vt.at(10, 40), U'#');
}

TEST_F(TerminalDisplayTest, RedrawAllDrawsTheWholeScreenAgain) {
  display_->refresh(screen_, true);
  pty_.output();
  TerminalDisplay::redraw_all();
  display_->refresh(screen_, false);
  FakeVt vt(80, 25);
  vt.apply(pty_.output());
  EXPECT_EQ(vt.clears(), 1);
  EXPECT_EQ(vt.at(1, 1), U'N');
}

TEST_F(TerminalDisplayTest, BeepSendsTheBell) {
  display_->beep();
  EXPECT_EQ(pty_.output(), "\a");
}

TEST_F(TerminalDisplayTest, FinishShowsTheCursorWithTheDefaultShapeAndKeepsTheScreen) {
  display_->refresh(screen_, true);
  FakeVt vt(80, 25);
  vt.apply(pty_.output());
  screen_.set_cursor(20, 1);
  screen_.put_bytes("bye");
  display_->finish(screen_);
  vt.apply(pty_.output());
  EXPECT_TRUE(vt.errors().empty());
  EXPECT_EQ(vt.clears(), 1);  // only the first frame's
  EXPECT_EQ(vt.at(1, 1), U'N');
  EXPECT_EQ(vt.at(20, 3), U'e');
  EXPECT_TRUE(vt.cursor_visible());
  EXPECT_EQ(vt.cursor_row(), 20);
  EXPECT_EQ(vt.cursor_column(), 4);
  EXPECT_EQ(vt.shape(), "0 q");
}

TEST_F(TerminalDisplayTest, StopsDrawingWhenTheTerminalHangsUp) {
  const testing::StopForgottenAtEnd forget;
  pty_.close_master();
  EXPECT_EQ(stop_asked(), 0);
  display_->refresh(screen_, true);
  EXPECT_TRUE(display_->gone());
  // The write that failed ends the run as the terminal's hang-up does.
  EXPECT_EQ(stop_asked(), SIGHUP);
  screen_.set_cell(3, 3, 'z');
  display_->refresh(screen_, true);
  display_->beep();
  EXPECT_TRUE(display_->gone());
}

// A dumb terminal is shown lines of text, and only at the forced refreshes
// and after a continue: not at a due frame, not after a resize; the end
// closes the last line.
TEST(TerminalDisplayLines, DumbTerminalGetsLinesAtForcedRefreshesOnly) {
  Pty pty;
  set_size(pty, 80, 25);
  Terminal terminal(pty.slave(), caps_for("dumb", true));
  TerminalDisplay display(terminal, 0);
  Screen screen(80, 25);
  screen.put_bytes("NUBLO");
  screen.set_cursor(3, 1);
  screen.put_bytes("Name? ");
  screen.set_cursor_shown(true);
  display.refresh(screen, true);
  EXPECT_EQ(pty.output(), "NUBLO\r\n\nName? ");

  screen.put_bytes("x");
  async::frame_due = 1;
  display.refresh(screen, false);
  set_size(pty, 40, 10);
  async::resized = 1;
  async::frame_due = 1;
  display.refresh(screen, false);
  EXPECT_EQ(pty.output(), "");
  display.refresh(screen, true);
  EXPECT_EQ(pty.output(), "x");
  // After a continue: everything again, from a line of its own.
  TerminalDisplay::redraw_all();
  display.refresh(screen, false);
  EXPECT_EQ(pty.output(), "\r\nNUBLO\r\n\nName? x");
  display.finish(screen);
  EXPECT_EQ(pty.output(), "\r\n");
}

TEST(TerminalDisplayTimer, TheTickMakesFramesDueAndTheOldHandlerComesBack) {
  Pty pty;
  Terminal terminal(pty.slave(), caps_for("xterm", true));
  struct sigaction before {};
  sigaction(SIGALRM, nullptr, &before);
  {
    TerminalDisplay display(terminal, 1000);
    sigset_t alarm_only;
    sigset_t old;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm_only, &old);
    async::frame_due = 0;
    while (!async::frame_due) sigsuspend(&old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  struct sigaction after {};
  sigaction(SIGALRM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  itimerval timer{};
  getitimer(ITIMER_REAL, &timer);
  EXPECT_EQ(timer.it_interval.tv_usec, 0);
  EXPECT_EQ(timer.it_value.tv_usec, 0);
}

// After a stop has been asked for, a terminal that takes no more output
// (nobody reads this one) is given up within the drain limit instead of
// holding the program in a write.
TEST(TerminalDisplayStop, TerminalThatTakesNoOutputIsGivenUpAfterAStop) {
  Pty pty;
  Terminal terminal(pty.slave(), caps_for("xterm", true));
  const testing::StopForgottenAtEnd forget;
  ask_stop(1);
  TerminalDisplay display(terminal, 0);
  Screen screen(80, 25);
  for (int i = 0; i < 100000 && !display.gone(); ++i) {
    screen.set_cell(1 + i % 25, 1 + i % 80, static_cast<std::uint8_t>('a' + i % 26));
    display.refresh(screen, true);
  }
  EXPECT_TRUE(display.gone());
}

// After a stop, a frame that finds the terminal full still goes out whole
// once the terminal takes output again within the drain: a stop never cuts
// a frame short.
TEST(TerminalDisplayStop, AFrameThatWaitsForRoomAfterAStopGoesOutWhole) {
  Pty pty;
  set_size(pty, 80, 25);
  Terminal terminal(pty.slave(), caps_for("xterm", true));
  TerminalDisplay display(terminal, 0);
  // The Terminal makes its descriptor non-blocking: fill it until it takes
  // nothing more.
  const std::string filler(4096, 'x');
  while (::write(pty.slave(), filler.data(), filler.size()) > 0) {
  }
  const testing::StopForgottenAtEnd forget;
  ask_stop(SIGTERM);
  std::atomic<bool> refreshed{false};
  std::string got;
  // Reads the terminal once the frame waits for room, until it is sent.
  std::thread reader([&] {
    ::usleep(100000);
    char buffer[4096];
    while (true) {
      pollfd p{pty.master(), POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) {
        const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
      } else if (refreshed) {
        break;
      }
    }
  });
  Screen screen(80, 25);
  screen.put_bytes("NUBLO");
  display.refresh(screen, true);
  refreshed = true;
  reader.join();
  EXPECT_FALSE(display.gone());
  const std::size_t frame = got.find_first_not_of('x');
  ASSERT_NE(frame, std::string::npos);
  FakeVt vt(80, 25);
  vt.apply(std::string_view(got).substr(frame));
  EXPECT_TRUE(vt.errors().empty());
  EXPECT_EQ(vt.at(1, 1), U'N');
  EXPECT_EQ(vt.at(1, 5), U'O');
}

}  // namespace
}  // namespace nublo
