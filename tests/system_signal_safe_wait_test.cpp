#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stop_scope.h"
#include "system/signal_safe_wait.h"
#include "system/stop.h"
#include "test_pipe.h"

namespace nublo {
namespace {

using testing::Pipe;

using namespace std::chrono_literals;

// A keyboard made of a pipe: every byte in it is a key that ends the wait.
struct Keyboard {
  Pipe keys;
  int asked = 0;

  WaitHooks hooks() {
    WaitHooks h;
    h.keyboard = keys.read_end();
    h.key_ends_wait = [this] {
      ++asked;
      return keys.take();
    };
    return h;
  }
};

// What each wait finds, for a descriptor and a keyboard that are readable or
// not: a ready descriptor comes first, then a key.
TEST(SignalSafeWait, SaysWhatIsReady) {
  struct Case {
    const char* name;
    bool data_on_fd;
    bool key_typed;
    WaitEnd end;
  };
  const std::vector<Case> cases = {
      {"nothing", false, false, WaitEnd::timeout},
      {"descriptor", true, false, WaitEnd::ready},
      {"keyboard", false, true, WaitEnd::key},
      {"both", true, true, WaitEnd::ready},
  };
  for (const Case& c : cases) {
    Pipe input;
    Keyboard keyboard;
    if (c.data_on_fd) input.put("a");
    if (c.key_typed) keyboard.keys.put("k");
    SignalSafeWait wait;
    EXPECT_EQ(wait.wait(WaitFor{input.read_end(), POLLIN}, keyboard.hooks(), 0ms), c.end) << c.name;
    // A wait that has to wait asks once for a key typed before it began.
    EXPECT_EQ(keyboard.asked, c.end == WaitEnd::ready ? 0 : 1) << c.name;
  }
}

// A descriptor that hung up is ready too: the write that follows says that
// the reader has gone.
TEST(SignalSafeWait, AHungUpDescriptorIsLeftToItsIo) {
  Pipe output;
  SignalSafeWait wait;
  EXPECT_EQ(wait.wait(WaitFor{output.write_end(), POLLOUT}, {}, 0ms), WaitEnd::ready);
  output.close_read();
  EXPECT_EQ(wait.wait(WaitFor{output.write_end(), POLLOUT}, {}, 0ms), WaitEnd::ready);
  struct sigaction ignored {};
  struct sigaction old {};
  ignored.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignored, &old);
  EXPECT_EQ(::write(output.write_end(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  sigaction(SIGPIPE, &old, nullptr);
}

// A stop asked for before the wait: a wait it ends sees nothing else, even a
// ready descriptor; the handback's, a drain with a limit of its own, and a
// look wait as ever.
TEST(SignalSafeWait, AStopEndsTheWaitsThatEndAtAStop) {
  const testing::StopForgottenAtEnd forget;
  Pipe input;
  input.put("a");
  ask_stop(SIGTERM);
  SignalSafeWait ends;
  EXPECT_EQ(ends.wait(WaitFor{input.read_end(), POLLIN}), WaitEnd::stop);
  SignalSafeWait handback;
  handback.start_drain(1s);
  EXPECT_EQ(handback.wait(WaitFor{input.read_end(), POLLIN}), WaitEnd::ready);
  SignalSafeWait looks;
  EXPECT_EQ(looks.look(WaitFor{input.read_end(), POLLIN}), WaitEnd::ready);
  EXPECT_TRUE(input.take());
  EXPECT_EQ(looks.look(WaitFor{input.read_end(), POLLIN}), WaitEnd::timeout);
  EXPECT_FALSE(looks.draining());
}

// After a stop, output still drains while there is room; a descriptor that
// takes nothing ends the waits once the drain time is over, and every later
// wait of the same object ends at once.
TEST(SignalSafeWait, AfterAStopOutputDrainsForALimitedTime) {
  const testing::StopForgottenAtEnd forget;
  Pipe output;
  ask_stop(SIGTERM);
  SignalSafeWait drains(WaitPhase::ending);
  EXPECT_EQ(drains.wait(WaitFor{output.write_end(), POLLOUT}), WaitEnd::ready);
  output.fill();
  EXPECT_EQ(drains.wait(WaitFor{output.write_end(), POLLOUT}), WaitEnd::given_up);
  char buffer[8192];
  ASSERT_GT(::read(output.read_end(), buffer, sizeof buffer), 0);
  EXPECT_EQ(drains.wait(WaitFor{output.write_end(), POLLOUT}), WaitEnd::given_up);
}

void ask_stop_from_handler(int) { ask_stop(SIGHUP); }

// A signal that comes during the wait wakes it: the screen is brought up to
// date, and the stop its handler asked for ends the wait.
TEST(SignalSafeWait, ASignalWakesTheWaitAndAStopItAskedForEndsIt) {
  const testing::StopForgottenAtEnd forget;
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = ask_stop_from_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // ppoll still comes back
  sigaction(SIGALRM, &action, &old);
  Pipe input;
  int drawn = 0;
  WaitHooks hooks;
  hooks.before_waiting = [&] {
    // Armed once the first look has found nothing, so the signal comes
    // while the wait waits.
    if (++drawn > 1) return;
    itimerval once{};
    once.it_value.tv_usec = 20000;
    setitimer(ITIMER_REAL, &once, nullptr);
  };
  SignalSafeWait wait;
  const WaitEnd end = wait.wait(WaitFor{input.read_end(), POLLIN}, hooks);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(end, WaitEnd::stop);
  EXPECT_EQ(drawn, 2);
  EXPECT_EQ(stop_asked(), SIGHUP);
}

// The mask the wait found is the one in force after it.
TEST(SignalSafeWait, PutsTheSignalMaskBack) {
  sigset_t before;
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  Pipe input;
  SignalSafeWait wait;
  wait.wait(WaitFor{input.read_end(), POLLIN}, {}, 0ms);
  wait.look(WaitFor{input.read_end(), POLLIN});
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int signal = 1; signal < NSIG; ++signal) {
    EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << "signal " << signal;
  }
}

// The loop's end at a stop asked for before it: the stop ends the wait of a
// run that goes on, starts the drain of one that is ending (given up once
// the drain time is over, the descriptor taking nothing), and leaves the
// handback's to its own limit.
TEST(SignalSafeWait, TheLoopEndsAtAStopAsItsPhaseSays) {
  struct Case {
    const char* name;
    WaitPhase phase;
    std::optional<std::chrono::nanoseconds> own_limit;
    WaitEnd end;
  };
  const std::vector<Case> cases = {
      {"running", WaitPhase::running, std::nullopt, WaitEnd::stop},
      {"ending", WaitPhase::ending, std::nullopt, WaitEnd::given_up},
      {"handback", WaitPhase::running, 20ms, WaitEnd::given_up},
  };
  for (const Case& c : cases) {
    const testing::StopForgottenAtEnd forget;
    Pipe output;
    output.fill();
    ask_stop(SIGTERM);
    SignalSafeWait wait(c.phase);
    if (c.own_limit) wait.start_drain(*c.own_limit);
    WaitHooks hooks;
    int drawn = 0;
    hooks.before_waiting = [&] { ++drawn; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait.wait(WaitFor{output.write_end(), POLLOUT}, hooks), c.end) << c.name;
    // A stop that ends the wait ends it before anything is drawn.
    EXPECT_EQ(drawn == 0, c.phase == WaitPhase::running && !c.own_limit) << c.name;
    if (c.own_limit) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, SignalSafeWait::stop_drain_limit)
          << c.name;
    }
  }
}

// Where a stop drains, so does a key: the loop takes it, and goes on waiting
// without the keyboard; the next wait, whose descriptor never has room,
// gives up when the drain time is over, its key not taken.
TEST(SignalSafeWait, InADrainingLoopAKeyStartsTheDrainAndTheWaitGoesOn) {
  Pipe output;
  Pipe keyboard;
  output.fill();
  int asked = 0;
  WaitHooks hooks;
  hooks.keyboard = keyboard.read_end();
  hooks.key_ends_wait = [&] {
    ++asked;
    keyboard.take();
    char room[8192];
    return ::read(output.read_end(), room, sizeof room) > 0;
  };
  SignalSafeWait wait(WaitPhase::ending);
  keyboard.put("k");
  EXPECT_EQ(wait.wait(WaitFor{output.write_end(), POLLOUT}, hooks), WaitEnd::ready);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(wait.draining());
  output.fill();
  keyboard.put("k");
  EXPECT_EQ(wait.wait(WaitFor{output.write_end(), POLLOUT}, hooks), WaitEnd::given_up);
  EXPECT_EQ(asked, 1);
}

// The switch at the end of the run: a wait that a stop ended while the run
// went on only drains after it, and one switched with a stop asked for
// already drains from the switch.
TEST(SignalSafeWait, TheSwitchMakesAKeyOrAStopDrain) {
  const testing::StopForgottenAtEnd forget;
  Pipe output;
  SignalSafeWait wait;
  EXPECT_FALSE(wait.draining());
  wait.drain_on_key_or_stop();
  EXPECT_FALSE(wait.draining());
  ask_stop(SIGTERM);
  EXPECT_EQ(wait.wait(WaitFor{output.write_end(), POLLOUT}), WaitEnd::ready);
  EXPECT_TRUE(wait.draining());
  SignalSafeWait switched_after_stop;
  switched_after_stop.drain_on_key_or_stop();
  EXPECT_TRUE(switched_after_stop.draining());
}

// A key typed before the wait began, which the keyboard's descriptor no
// longer shows (whoever reads the keyboard took it in with the keys before
// it), ends a wait that has to wait as a key typed during it does. A
// descriptor that is ready at once leaves it where it is, for the next key
// poll or line entry.
TEST(SignalSafeWait, AKeyTypedBeforeTheWaitEndsItOnceItHasToWait) {
  Pipe output;
  Pipe keyboard;  // nothing in it: the key was read already
  bool key_waiting = true;
  int asked = 0;
  WaitHooks hooks;
  hooks.keyboard = keyboard.read_end();
  hooks.key_ends_wait = [&] {
    ++asked;
    return std::exchange(key_waiting, false);
  };
  SignalSafeWait wait;
  EXPECT_EQ(wait.wait(WaitFor{output.write_end(), POLLOUT}, hooks, 2s), WaitEnd::ready);
  EXPECT_EQ(asked, 0);
  output.fill();
  EXPECT_EQ(wait.wait(WaitFor{output.write_end(), POLLOUT}, hooks, 2s), WaitEnd::key);
  EXPECT_EQ(asked, 1);
}

// Once the drain has begun, a wait of a run that goes on no longer sees a
// stop, and a keyboard given to it is not watched.
TEST(SignalSafeWait, InTheDrainNeitherTheStopNorTheKeyboardCounts) {
  const testing::StopForgottenAtEnd forget;
  Pipe input;
  Keyboard keyboard;
  keyboard.keys.put("k");
  SignalSafeWait wait;
  wait.start_drain();
  ask_stop(SIGTERM);
  EXPECT_EQ(wait.wait(WaitFor{input.read_end(), POLLIN}, keyboard.hooks(), 0ms), WaitEnd::timeout);
  input.put("a");
  EXPECT_EQ(wait.wait(WaitFor{input.read_end(), POLLIN}, keyboard.hooks()), WaitEnd::ready);
  EXPECT_EQ(keyboard.asked, 0);
}

}  // namespace
}  // namespace nublo
