// The end-to-end harness itself, proved with standard programs: what a
// program writes lands on the emulated screen where it should, and the
// terminal, the signals, the redirections and the limits reach the program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;

// Each HarnessTest case runs a standard program or a short shell script in a PtySession and then
// checks the emulated screen, the exit status, the terminal's settings or files in the test's
// directory. Scripts from shell() start in dir(), so a relative redirection such as "> reply" can
// be read back with read_file(), while command() sets nothing but the arguments. Where a script
// has to be ready before the test acts on it, it first shows a sign, such as a bell or "ready",
// and the test waits for that. The last test needs no terminal and checks filtered() directly.
class HarnessTest : public E2eTest {
 protected:
  PtyOptions shell(const std::string& script, int columns = 80, int rows = 25) const {
    PtyOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.columns = columns;
    options.rows = rows;
    options.working_directory = dir();
    return options;
  }
  // No shell stands in between, so signals and the exit status concern the program itself. The
  // working directory stays at its default.
  static PtyOptions command(std::vector<std::string> argv) {
    PtyOptions options;
    options.argv = std::move(argv);
    return options;
  }
};

TEST_F(HarnessTest, TextLandsAtItsRowAndColumn) {
  // ESC [2J clears, ESC [r;cH places the cursor; the glyph is U+2591.
  PtySession s(
      shell(R"(printf '\033[2J\033[5;10Hhello\033[7;1H\342\226\221x\033[25;1Hbottom\033[10;3H')"));
  ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();

  EXPECT_EQ(s.text_at(5, 10, 5), "hello") << s.dump();
  EXPECT_EQ(s.row_text(5), "         hello");
  // Columns count from 1: 9 blanks, 5 letters and 66 blanks fill the 80 columns.
  EXPECT_EQ(s.row_text_untrimmed(5), "         hello" + std::string(66, ' '));
  // The glyph's three bytes take a single cell, so the x stands in column 2.
  EXPECT_EQ(s.text_at(7, 1, 2), "\u2591x");
  EXPECT_EQ(s.row_text(25), "bottom");
  EXPECT_EQ(s.row_text(1), "");
  EXPECT_EQ(s.cursor(), (ScreenPos{10, 3}));
  // Rows run from 1 to 25 here; a row outside the screen throws instead of reading as empty.
  EXPECT_THROW(s.row_text(26), std::out_of_range);
}

TEST_F(HarnessTest, CursorLookAndBellsAreTrackedAsTheyChange) {
  // The read holds the script between the two states, so the first can be examined. The bell is
  // the last byte of the first printf: once it is counted, the sequences before it have been
  // handled too.
  PtySession s(shell(R"(printf '\033[?25l\033[4 q\a'; read x; printf '\033[?25h\033[2 q\a\a')"));
  ASSERT_TRUE(s.wait_for([](const PtySession& t) { return t.bells() == 1; })) << s.dump();
  EXPECT_FALSE(s.cursor_visible());
  EXPECT_EQ(s.cursor_shape(), CursorShape::underline);

  s.send("\n");
  ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  // The count runs over the whole session: one bell before the read and two after it.
  EXPECT_EQ(s.bells(), 3);
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(s.cursor_shape(), CursorShape::block);
}

TEST_F(HarnessTest, TypedKeysReachTheProgramAndItsEchoIsShown) {
  PtySession s(shell("read line; echo \"got <$line>\""));
  // The terminal turns the carriage return into the newline that completes the line for read.
  s.send("abc\r");
  ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  EXPECT_EQ(s.row_text(1), "abc");  // the terminal's own echo
  EXPECT_EQ(s.row_text(2), "got <abc>");
}

TEST_F(HarnessTest, TheProgramGetsTheGivenEnvironmentAndDirectory) {
  // ${HOME-no home} gives the substitute only when HOME is unset, so an empty HOME would fail the
  // test.
  PtyOptions options = shell(R"(echo "$TERM"; echo "${HOME-no home}"; pwd)");
  options.env = {{"TERM", "vt-test"}};
  options.unset_env = {"HOME"};
  PtySession s(options);
  ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  EXPECT_EQ(s.row_text(1), "vt-test");
  EXPECT_EQ(s.row_text(2), "no home");
  EXPECT_EQ(s.row_text(3), dir().string());
}

TEST_F(HarnessTest, ExitCodesAndDeathsBySignalAreReported) {
  // $$ is the shell's own process id, so the last two scripts kill the shell itself; a killed
  // child would show up only as an exit code above 128.
  const struct {
    const char* script;
    ExitStatus expected;
  } cases[] = {
      {"exit 0", ExitStatus::exit_code(0)},
      {"exit 3", ExitStatus::exit_code(3)},
      {"kill -TERM $$", ExitStatus::killed_by(SIGTERM)},
      {"kill -USR1 $$", ExitStatus::killed_by(SIGUSR1)},
  };
  for (const auto& c : cases) {
    PtySession s(shell(c.script));
    EXPECT_EQ(s.wait_exit(), c.expected) << c.script;
  }
}

TEST_F(HarnessTest, SignalsFromOutsideStopContinueAndKill) {
  PtySession s(command({"sleep", "30"}));
  s.signal(SIGTSTP);
  // Each state must be seen before the next signal goes out, or a quick SIGCONT could hide the
  // stop.
  ASSERT_TRUE(s.wait_for([](const PtySession& t) { return t.stopped(); })) << s.dump();
  s.signal(SIGCONT);
  ASSERT_TRUE(s.wait_for([](const PtySession& t) { return !t.stopped(); })) << s.dump();
  s.signal(SIGINT);
  EXPECT_EQ(s.wait_exit(), ExitStatus::killed_by(SIGINT));
}

TEST_F(HarnessTest, AHungProgramTimesOutAndIsKilledWithItsSession) {
  pid_t pid = 0;
  {
    PtySession s(command({"sleep", "30"}));
    pid = s.pid();
    EXPECT_EQ(s.wait_exit(50ms), std::nullopt);
    EXPECT_EQ(s.exit_status(), std::nullopt);
  }
  // Killed and reaped, not left running or as a zombie.
  EXPECT_EQ(::kill(pid, 0), -1);
  // Signal 0 only asks whether the process exists. A zombie would still be found, so ESRCH proves
  // that it was reaped.
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(HarnessTest, ClosingTheTerminalHangsUpTheProgram) {
  {
    PtySession s(shell("echo ready; sleep 30"));
    ASSERT_TRUE(s.wait_for_text(1, 1, "ready")) << s.dump();
    s.close_master();
    EXPECT_EQ(s.wait_exit(), ExitStatus::killed_by(SIGHUP));
  }
  {
    // With SIGHUP ignored, a read on the terminal sees the end instead (an
    // empty read or EIO, depending on how the read meets the hang-up).
    PtySession s(shell("trap '' HUP; echo ready; cat; echo 'cat ended' > result"));
    // The trap comes before the echo, so "ready" also means that SIGHUP is already ignored, and
    // cat inherits that. The result goes to a file because the terminal is gone by then.
    ASSERT_TRUE(s.wait_for_text(1, 1, "ready")) << s.dump();
    s.close_master();
    EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(0));
    EXPECT_EQ(read_file("result"), "cat ended\n");
  }
}

TEST_F(HarnessTest, StandardInputAndOutputCanBeRedirectedWhileTheTerminalStays) {
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const int output = ::open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(output, 0);
  // /dev/tty opens the controlling terminal whatever standard output is, and the two complaints
  // reach the screen through standard error, which is not redirected.
  PtyOptions options = shell(
      "cat; echo on-screen > /dev/tty; [ -t 0 ] || echo 'input is no terminal' >&2; "
      "[ -t 1 ] || echo 'output is no terminal' >&2");
  options.stdin_fd = input[0];
  options.stdout_fd = output;
  PtySession s(options);
  ::close(input[0]);
  ::close(output);
  ASSERT_EQ(::write(input[1], "hello\n", 6), 6);
  ::close(input[1]);  // cat ends only if the program holds no copy of the write end

  ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  EXPECT_EQ(read_file("out"), "hello\n");
  EXPECT_EQ(s.row_text(1), "on-screen");
  EXPECT_EQ(s.row_text(2), "input is no terminal");
  EXPECT_EQ(s.row_text(3), "output is no terminal");
}

TEST_F(HarnessTest, TheFileSizeLimitStopsWritesAtTheLimit) {
  // With SIGXFSZ ignored, the write beyond the limit fails with an error instead of killing head,
  // whose exit code 1 becomes the shell's.
  PtyOptions options = shell("trap '' XFSZ; head -c 5000 /dev/zero > big");
  options.file_size_limit = 1000;
  PtySession s(options);
  EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1)) << s.dump();
  EXPECT_EQ(std::filesystem::file_size(path("big")), 1000u);
}

TEST_F(HarnessTest, TheProgramCanBeRunAsAnUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  // The echo after || gives the script exit code 0 when cat is refused, and puts the proof on row
  // 3.
  PtyOptions options = shell("id -u; id -g; cat /etc/shadow > /dev/null 2>&1 || echo refused");
  options.run_as = nobody;
  PtySession s(options);
  ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  EXPECT_EQ(s.row_text(1), "65534");
  EXPECT_EQ(s.row_text(2), "65534");
  EXPECT_EQ(s.row_text(3), "refused");
}

TEST_F(HarnessTest, TerminalSettingsCanBeComparedBeforeAndAfter) {
  PtySession s(shell("stty -echo -icanon"));
  ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  const termios before = s.initial_termios();
  // The settings belong to the terminal, not to the process, so what stty changed can still be
  // read after it has ended.
  const termios after = s.slave_termios();
  EXPECT_TRUE(before.c_lflag & ECHO);
  EXPECT_FALSE(after.c_lflag & ECHO);
  EXPECT_FALSE(same_settings(before, after)) << describe(before) << " / " << describe(after);

  // The counterpart: a program that changes nothing must compare equal, so the difference above
  // comes from stty.
  PtySession untouched(shell("true"));
  ASSERT_EQ(untouched.wait_exit(), ExitStatus::exit_code(0));
  EXPECT_TRUE(same_settings(untouched.initial_termios(), untouched.slave_termios()));
}

TEST_F(HarnessTest, ATerminalQueryIsAnswered) {
  // ESC [6n asks for the cursor position; the answer is ESC [row;columnR.
  PtySession s(shell(R"(stty raw -echo; printf '\033[3;7H\033[6n'; head -c 6 > reply)"));
  // The answer has no line end, so without raw mode head would wait for one. ESC [3;7R is exactly
  // the 6 bytes it reads.
  ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  EXPECT_EQ(read_file("reply"), "\033[3;7R");
}

TEST_F(HarnessTest, AResizeReachesTheProgramAndTheScreen) {
  // The shell runs a trap only after the current command ends, so the short sleeps keep the delay
  // to about 0.1 s.
  PtySession s(shell("trap 'stty size; exit 0' WINCH; echo ready; while :; do sleep 0.1; done"));
  ASSERT_TRUE(s.wait_for_text(1, 1, "ready")) << s.dump();
  s.resize(100, 30);
  ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  // stty prints rows before columns, the reverse of the arguments of resize().
  EXPECT_EQ(s.row_text(2), "30 100");
  EXPECT_EQ(s.row_text_untrimmed(30).size(), 100u);
}

TEST_F(HarnessTest, AProgramThatCannotStartIsReportedWithTheReason) {
  const auto start_error = [](const PtyOptions& options) -> std::string {
    try {
      PtySession s(options);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // An unexpected start yields a text that matches neither expected message.
    return "started";
  };
  EXPECT_EQ(start_error(command({"/nonexistent/program"})),
            "cannot start /nonexistent/program: exec: No such file or directory");
  PtyOptions options = shell("true");
  // /bin/sh itself exists, so the message must name chdir as the step that failed, not exec.
  options.working_directory = path("missing");
  EXPECT_EQ(start_error(options), "cannot start /bin/sh: chdir: No such file or directory");
}

TEST(FilteredOutput, DropsEndOfFileMarksTurnsFormFeedsIntoLineEndsAndEndsWithOne) {
  // The literal is split before "b" because b is a hex digit and would be taken into the \x1a
  // escape. In the last case the input already ends a line and still gets another "\r\n".
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", "\r\n"},
      {"A\r\nB", "A\r\nB\r\n"},
      {"one\r\n\fthree", "one\r\n\r\nthree\r\n"},
      {"a\x1a\x1a"
       "b\x1a",
       "ab\r\n"},
      {"x\r\n", "x\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(filtered(c.input), c.expected);
}

}  // namespace
}  // namespace nublo::e2e
