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

// Where a child's standard streams and controlling terminal are: one of the
// test's two pseudo-terminals, or nothing (/dev/null for a stream).
constexpr int nothing = -1;

struct ChildSetting {
  int controlling = nothing;
  int in = nothing;
  int out = nothing;
  int err = nothing;
};

// Runs `body` in a child process of a session of its own, whose streams and
// controlling terminal are those `setting` names among `ptys`: never the
// terminal of whoever runs the tests. Returns the child's exit status.
template <typename Body>
int in_new_session(const ChildSetting& setting, const Pty* const (&ptys)[2], Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setsid() < 0) ::_exit(100);
    const int null = ::open("/dev/null", O_RDWR);
    const auto place = [&](int which, int stream) {
      const int from = which == nothing ? null : ptys[which]->slave();
      if (::dup2(from, stream) < 0) ::_exit(101);
    };
    place(setting.in, STDIN_FILENO);
    place(setting.out, STDOUT_FILENO);
    place(setting.err, STDERR_FILENO);
    if (setting.controlling != nothing &&
        ::ioctl(ptys[setting.controlling]->slave(), TIOCSCTTY, 0) != 0) {
      ::_exit(102);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool raw(int fd) {
  termios t{};
  return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & (ECHO | ICANON)) == 0;
}

// The controlling terminal is the screen; without one, a terminal on
// standard output, else on standard input, opened again by its name without
// becoming the controlling terminal; a terminal on standard error alone is
// none, and with no terminal at all there is nothing to open.
TEST(Terminal, TheScreenIsTheControllingTerminalElseStandardOutputsElseStandardInputs) {
  struct Case {
    const char* what;
    ChildSetting setting;
    int opened;  // the pseudo-terminal taken, in raw mode, or nothing
  };
  const Case cases[] = {
      {"no terminal anywhere", {}, nothing},
      {"a terminal on standard error alone", {nothing, nothing, nothing, 0}, nothing},
      {"the controlling terminal", {0, nothing, nothing, nothing}, 0},
      {"the controlling terminal before standard output's", {0, nothing, 1, 1}, 0},
      {"standard output's", {nothing, nothing, 0, nothing}, 0},
      {"standard input's", {nothing, 1, nothing, 0}, 1},
      {"standard output's before standard input's", {nothing, 1, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pty first;
    Pty second;
    const Pty* const ptys[2] = {&first, &second};
    // 0: as expected; 1: a terminal where none was expected; 2: none where
    // one was; 3: the wrong one taken; 4: a terminal the child had no
    // control of became its controlling terminal; 5: said to be the
    // controlling terminal or not wrongly.
    const int status = in_new_session(c.setting, ptys, [&] {
      const auto terminal = Terminal::open_controlling(xterm);
      if (c.opened == nothing) return terminal ? 1 : 0;
      if (!terminal) return 2;
      if (!raw(ptys[c.opened]->slave()) || raw(ptys[1 - c.opened]->slave())) return 3;
      const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
      if ((tty >= 0) != (c.setting.controlling != nothing)) return 4;
      if (terminal->controlling() != (c.setting.controlling != nothing)) return 5;
      return 0;
    });
    EXPECT_EQ(status, 0);
    // Its settings come back when the run lets it go.
    EXPECT_FALSE(raw(first.slave()));
    EXPECT_FALSE(raw(second.slave()));
  }
}

// A terminal opened for drawing only keeps its settings until the keyboard
// is taken; with no terminal there is none either.
TEST(Terminal, AScreenForDrawingOnlyKeepsItsSettings) {
  Pty first;
  Pty second;
  const Pty* const ptys[2] = {&first, &second};
  EXPECT_EQ(
      in_new_session({}, ptys, [] { return Terminal::open_controlling_screen(xterm) ? 1 : 0; }), 0);
  for (const ChildSetting& setting :
       {ChildSetting{0, nothing, nothing, nothing}, ChildSetting{nothing, nothing, 0, nothing}}) {
    EXPECT_EQ(in_new_session(setting, ptys,
                             [&] {
                               const auto terminal = Terminal::open_controlling_screen(xterm);
                               if (!terminal) return 2;
                               return raw(first.slave()) ? 3 : 0;
                             }),
              0)
        << setting.controlling;
  }
}

}  // namespace
}  // namespace nublo
