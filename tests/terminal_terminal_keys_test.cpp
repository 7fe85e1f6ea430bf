#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>

#include <string>

#include "stop_scope.h"
#include "system/stop.h"
#include "terminal/async_flags.h"
#include "terminal/terminal_keys.h"
#include "terminal_pty.h"

namespace nublo {

// Declared outside the unnamed namespace, because inside it this would be a different function
// with internal linkage and GoogleTest would not print keys through it.
void PrintTo(const PcKey& key, std::ostream* os);

namespace {

using testing::Pty;

class TerminalKeysTest : public ::testing::Test {
 protected:
  TerminalKeysTest() {
    terminal_.emplace(pty_.slave(), caps_for("xterm", true));
    keys_.emplace(*terminal_);
  }

  // Blocks SIGIO for a stretch of a test, so the flag changes only by hand.
  struct SigioBlocked {
    // A SIGIO that arrives while blocked stays pending. It is delivered when the destructor puts
    // the saved mask back, so the flag can still rise then.
    SigioBlocked() {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGIO);
      sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~SigioBlocked() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    sigset_t old;
  };

  // Members are destroyed in reverse order: the key reader goes before the terminal it was given,
  // and that terminal before the pseudo-terminal whose slave descriptor it uses.
  Pty pty_;
  testing::StopForgottenAtEnd forget_stop_;
  std::optional<Terminal> terminal_;
  std::optional<TerminalKeys> keys_;
};

TEST_F(TerminalKeysTest, ReadsDecodedKeys) {
  // One write carries four keys: ESC [ A, a plain x, ESC O P and a carriage return. The reader has
  // to find where each sequence ends and keep the rest for the next calls.
  pty_.type("\x1b[Ax\x1bOP\r");
  EXPECT_EQ(keys_->read_key(), ext_key(scan::up));
  EXPECT_EQ(keys_->read_key(), char_key('x'));
  EXPECT_EQ(keys_->read_key(), ext_key(scan::f1));
  EXPECT_EQ(keys_->read_key(), char_key(13));
}

TEST_F(TerminalKeysTest, LoneEscIsEscOnceTheWaitIsOver) {
  pty_.type("\x1b");
  EXPECT_EQ(keys_->read_key(), char_key(27));
  pty_.type(
      "\x1b"
      "x");
  EXPECT_EQ(keys_->read_key(), ext_key(45));  // Alt+X
}

TEST_F(TerminalKeysTest, KeyWaitingLooksAtTheTerminalOnlyWhenTheFlagIsSet) {
  SigioBlocked blocked;
  // With SIGIO blocked, the typed byte leaves the flag at 0, so key_waiting() says no although the
  // byte can already be read.
  async::input_ready = 0;
  pty_.type("a");
  pty_.wait_until_readable();
  EXPECT_FALSE(keys_->key_waiting());
  async::input_ready = 1;
  EXPECT_TRUE(keys_->key_waiting());
  // The look at the terminal uses up the flag, but the key it found is kept for read_key().
  EXPECT_EQ(async::input_ready, 0);
  EXPECT_EQ(keys_->read_key(), char_key('a'));
  EXPECT_FALSE(keys_->key_waiting());
}

TEST_F(TerminalKeysTest, ArrivingInputRaisesTheFlag) {
  sigset_t sigio;
  sigset_t old;
  sigemptyset(&sigio);
  sigaddset(&sigio, SIGIO);
  // Blocked before the flag is tested: sigsuspend() lets SIGIO in and sleeps in one step.
  // Otherwise the signal could land between the test and the sleep, and the loop would wait
  // forever.
  sigprocmask(SIG_BLOCK, &sigio, &old);
  keys_->check_now();
  async::input_ready = 0;
  pty_.type("\x1b[6~");
  while (!async::input_ready) sigsuspend(&old);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  EXPECT_TRUE(keys_->key_waiting());
  EXPECT_EQ(keys_->read_key(), ext_key(scan::page_down));
}

TEST_F(TerminalKeysTest, CheckNowSeesKeysTypedAhead) {
  SigioBlocked blocked;
  async::input_ready = 0;
  pty_.type("z\x1b");
  pty_.wait_until_readable();
  // Unlike key_waiting(), this finds the keys while the flag is still 0.
  EXPECT_TRUE(keys_->check_now());
  EXPECT_EQ(keys_->read_key(), char_key('z'));
  // The lone Esc typed ahead is settled by the same check.
  EXPECT_TRUE(keys_->key_waiting());
  EXPECT_EQ(keys_->read_key(), char_key(27));
  EXPECT_FALSE(keys_->check_now());
}

TEST_F(TerminalKeysTest, ManyKeysComeOutInTheOrderTyped) {
  std::string typed;
  for (int i = 0; i < 1000; ++i) typed += static_cast<char>('a' + i % 26);
  pty_.type(typed);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(keys_->read_key(),
              char_key(static_cast<std::uint8_t>(typed[static_cast<std::size_t>(i)])))
        << "key " << i;
  }
}

TEST_F(TerminalKeysTest, DiscardThrowsAwayTypeahead) {
  SigioBlocked blocked;
  // The unfinished ESC [ has to go as well. If it were kept, the d typed later would end that
  // sequence instead of being a key of its own.
  pty_.type("abc\x1b[");
  pty_.wait_until_readable();
  keys_->discard_typeahead();
  EXPECT_FALSE(keys_->check_now());
  pty_.type("d");
  EXPECT_EQ(keys_->read_key(), char_key('d'));
}

TEST_F(TerminalKeysTest, StopFlagEndsTheWait) {
  // The stop is set before the wait begins, so read_key() has to notice it without any signal or
  // input to wake it.
  ask_stop(1);
  EXPECT_EQ(keys_->read_key(), std::nullopt);
  EXPECT_FALSE(keys_->gone());
}

void set_stop(int) { ask_stop(1); }

TEST_F(TerminalKeysTest, StopFromASignalHandlerEndsAWaitInProgress) {
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = set_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a restarted wait must still see the flag
  sigaction(SIGALRM, &action, &old);
  itimerval once{};
  // The interval stays zero, so the alarm fires once, after 20 ms. The old handler goes back only
  // after read_key() has returned, when that one alarm is spent.
  once.it_value.tv_usec = 20000;
  setitimer(ITIMER_REAL, &once, nullptr);
  EXPECT_EQ(keys_->read_key(), std::nullopt);
  EXPECT_EQ(stop_asked(), 1);
  EXPECT_FALSE(keys_->gone());
  sigaction(SIGALRM, &old, nullptr);
}

volatile std::sig_atomic_t ticks_left = 0;
void count_down(int) {
  // From 3, the first two ticks leave 2 and 1 and merely interrupt. The third reaches 0 and asks
  // for the stop. Later ticks go below zero and ask for nothing, so they cannot bring back a stop
  // that was forgotten.
  ticks_left = ticks_left - 1;
  if (ticks_left == 0) ask_stop(1);
}

// A signal that interrupts the wait runs the hook (a resize drawn at a
// prompt), and the wait goes on until the stop.
TEST_F(TerminalKeysTest, EveryInterruptedWaitRunsTheHookAndWaitsOn) {
  ticks_left = 3;
  int hook_runs = 0;
  keys_->set_before_waiting([&] { ++hook_runs; });
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = count_down;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, &old);
  itimerval ticks{};
  ticks.it_value.tv_usec = 5000;
  ticks.it_interval.tv_usec = 5000;
  setitimer(ITIMER_REAL, &ticks, nullptr);
  EXPECT_EQ(keys_->read_key(), std::nullopt);
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(hook_runs, 1);
  pty_.type("k");
  forget_stop();
  EXPECT_EQ(keys_->read_key(), char_key('k'));
}

TEST_F(TerminalKeysTest, HangUpEndsTheInput) {
  pty_.type("q");
  EXPECT_EQ(keys_->read_key(), char_key('q'));
  pty_.close_master();
  EXPECT_EQ(keys_->read_key(), std::nullopt);
  // Once the terminal is gone, later calls answer at once instead of waiting for input.
  EXPECT_TRUE(keys_->gone());
  EXPECT_FALSE(keys_->key_waiting());
  EXPECT_EQ(keys_->read_key(), std::nullopt);
}

// The terminal's erase character is Backspace; so is Ctrl+H (byte 8)
// wherever the erase character is 127, and 127 is Ctrl+Backspace only where
// the erase character is 8.
TEST(TerminalKeysErase, TheTerminalsEraseCharacterIsBackspace) {
  for (const std::uint8_t erase : {std::uint8_t{8}, std::uint8_t{127}}) {
    Pty pty;
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    t.c_cc[VERASE] = erase;
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &t), 0);
    Terminal terminal(pty.slave(), caps_for("xterm", true));
    TerminalKeys keys(terminal);
    const char typed[] = {static_cast<char>(erase), static_cast<char>(erase == 8 ? 127 : 8)};
    pty.type(std::string_view(typed, 2));
    EXPECT_EQ(keys.read_key(), char_key(8)) << "erase " << int(erase);
    EXPECT_EQ(keys.read_key(), char_key(erase == 8 ? 127 : 8)) << "erase " << int(erase);
  }
}

// Keys typed while the terminal was still cooked, before the run took raw
// mode or while it had given the terminal back, went through ICRNL: their
// Enter waits as a line feed, and is Enter again. A line feed typed in raw
// mode stays Ctrl+Enter, as does one that the old settings left alone.
TEST(TerminalKeysCooked, EnterTypedBeforeRawModeIsEnter) {
  Pty pty;
  pty.type("ab\r");
  pty.wait_until_readable();  // a whole cooked line waits
  Terminal terminal(pty.slave(), caps_for("xterm", true));
  TerminalKeys keys(terminal);
  EXPECT_EQ(keys.read_key(), char_key('a'));
  EXPECT_EQ(keys.read_key(), char_key('b'));
  EXPECT_EQ(keys.read_key(), char_key(13));
  pty.type("\n");
  EXPECT_EQ(keys.read_key(), char_key(10));

  // Given back (a stop), typed at, then taken again.
  Terminal::restore_active();
  pty.type("c\r");
  // The line has to pass through cooked mode before raw mode returns. A carriage return arriving
  // later would not become a line feed, and the case would go untested.
  pty.wait_until_readable();
  Terminal::take_raw_again_active();
  EXPECT_EQ(keys.read_key(), char_key('c'));
  EXPECT_EQ(keys.read_key(), char_key(13));
  pty.type("\n");
  EXPECT_EQ(keys.read_key(), char_key(10));

  // What is thrown away counts no more.
  Terminal::restore_active();
  pty.type("d\r");
  pty.wait_until_readable();
  Terminal::take_raw_again_active();
  // The discarded line also takes its pending line feed out of account, or the next one typed in
  // raw mode would be read as Enter.
  keys.discard_typeahead();
  pty.type("\n");
  EXPECT_EQ(keys.read_key(), char_key(10));
}

TEST(TerminalKeysCooked, LineFeedStaysWhenTheOldSettingsKeptCarriageReturns) {
  Pty pty;
  termios t{};
  ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
  // Without ICRNL a waiting line feed cannot have started as a carriage return, so it has to stay
  // 10.
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &t), 0);
  pty.type("\n");
  pty.wait_until_readable();
  Terminal terminal(pty.slave(), caps_for("xterm", true));
  TerminalKeys keys(terminal);
  EXPECT_EQ(keys.read_key(), char_key(10));
}

}  // namespace
}  // namespace nublo
