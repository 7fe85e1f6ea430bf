/*
 * Checks that a Terminal holds a pseudo-terminal in raw mode while it lives and then gives back
 * the settings it found. The tests read the settings through the slave descriptor before, during
 * and after, and compare them field by field. The static entry points act on the live Terminal and
 * have to do nothing once it is destroyed. Opening the controlling terminal is tried in forked
 * children, because that depends on the session a process belongs to.
 */
#include "terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "terminal_pty.h"

namespace nublo {
namespace {

using testing::Pty;

const TerminalCaps xterm = caps_for("xterm", true);

termios settings(int fd) {
  termios t{};
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
  // failure the caller gets zeroed settings.
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return t;
}

// The parts of the settings that raw mode changes and that must come back.
void expect_same_settings(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
}

void expect_raw(const termios& t) {
  // With these off, keys arrive at once and unechoed, Ctrl+C and Ctrl+S are plain bytes, Enter
  // stays a carriage return, and output is sent unaltered.
  EXPECT_FALSE(t.c_lflag & ECHO);
  EXPECT_FALSE(t.c_lflag & ICANON);
  EXPECT_FALSE(t.c_lflag & ISIG);
  EXPECT_FALSE(t.c_iflag & IXON);
  EXPECT_FALSE(t.c_iflag & ICRNL);
  EXPECT_FALSE(t.c_oflag & OPOST);
}

TEST(Terminal, RawWhileItLivesAndTheSettingsComeBackAfter) {
  Pty pty;
  const termios before = settings(pty.slave());
  ASSERT_TRUE(before.c_lflag & ECHO);  // a new pseudo-terminal starts cooked
  {
    Terminal terminal(pty.slave(), xterm);
    expect_raw(settings(pty.slave()));
  }
  expect_same_settings(settings(pty.slave()), before);
  // The way back also shows the cursor with its default shape.
  EXPECT_EQ(pty.output(), "\x1b[0m\x1b[0 q\x1b[?25h");
}

TEST(Terminal, RestoreCanBeRepeatedAndRawModeTakenAgain) {
  Pty pty;
  const termios before = settings(pty.slave());
  Terminal terminal(pty.slave(), xterm);
  terminal.restore_now();
  terminal.restore_now();
  expect_same_settings(settings(pty.slave()), before);
  // Restoring must not use up the saved settings: after raw mode is taken again, the next restore
  // has to reach the same state once more.
  terminal.take_raw_again();
  expect_raw(settings(pty.slave()));
  // The same through the entry points for signal handlers.
  Terminal::restore_active();
  expect_same_settings(settings(pty.slave()), before);
  Terminal::take_raw_again_active();
  expect_raw(settings(pty.slave()));
}

TEST(Terminal, SignalEntryPointsDoNothingOnceTheTerminalIsGone) {
  Pty pty;
  { Terminal terminal(pty.slave(), xterm); }
  termios changed = settings(pty.slave());
  // Echo is switched off so that these settings differ from the ones the Terminal saved. A late
  // restore would turn echo back on, and a late switch to raw mode would clear more flags, so
  // either would show.
  changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &changed), 0);
  Terminal::restore_active();
  Terminal::take_raw_again_active();
  expect_same_settings(settings(pty.slave()), changed);
}

TEST(Terminal, EraseCharacterIsTheOneFoundAtStart) {
  Pty pty;
  termios t = settings(pty.slave());
  t.c_cc[VERASE] = 8;
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &t), 0);
  Terminal terminal(pty.slave(), xterm);
  EXPECT_EQ(terminal.erase_char(), 8);
}

TEST(Terminal, SizeIsWhatTheTerminalReportsOr80By24) {
  Pty pty;
  Terminal terminal(pty.slave(), xterm);
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  // The size is set after the Terminal was built and changed again below, so size() has to ask
  // each time instead of remembering an answer.
  ASSERT_EQ(::ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(terminal.size(), (TerminalSize{100, 30}));
  ws.ws_col = 0;
  ws.ws_row = 0;
  ASSERT_EQ(::ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(terminal.size(), (TerminalSize{80, 24}));
}

TEST(Terminal, RefusesWhatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_THROW(Terminal(fds[0], xterm), std::system_error);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Runs `body` in a child process of its own session and returns its exit status.
template <typename Body>
int in_new_session(Body body) {
  // The child leads a new session and so starts without a controlling terminal. It leaves through
  // _exit(), which skips the exit handlers and buffered output inherited from the test program.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which matches none of the expected results.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Terminal, ControllingTerminalIsOpenedWhenThereIsOne) {
  // Without a controlling terminal there is nothing to open.
  EXPECT_EQ(in_new_session([] { return Terminal::open_controlling(xterm) ? 1 : 0; }), 0);
  // With one, it is opened and put into raw mode.
  Pty pty;
  // A failed check inside the child would not reach the parent, so the exit status names the step:
  // 2 the terminal could not be made controlling, 1 nothing was opened, 3 it was not raw, 0
  // success.
  EXPECT_EQ(in_new_session([&pty] {
              if (::ioctl(pty.slave(), TIOCSCTTY, 0) != 0) return 2;
              const auto terminal = Terminal::open_controlling(xterm);
              if (!terminal) return 1;
              termios t{};
              ::tcgetattr(pty.slave(), &t);
              // Settings belong to the terminal device and not to a descriptor, so the slave end
              // shows the raw mode set through the one just opened.
              return (t.c_lflag & (ECHO | ICANON)) == 0 ? 0 : 3;
            }),
            0);
}

}  // namespace
}  // namespace nublo
