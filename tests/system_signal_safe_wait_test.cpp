#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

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

// What each wait finds, for a descriptor and a keyboard that are readable or
// not.
TEST(SignalSafeWait, SaysWhatIsReady) {
  struct Case {
    const char* name;
    bool data_on_fd;
    bool key_typed;
    Woken woken;
    short revents;
    short keyboard_revents;
  };
  const std::vector<Case> cases = {
      {"nothing", false, false, Woken::timeout, 0, 0},
      {"descriptor", true, false, Woken::ready, POLLIN, 0},
      {"keyboard", false, true, Woken::keyboard, 0, POLLIN},
      {"both", true, true, Woken::ready, POLLIN, POLLIN},
  };
  for (const Case& c : cases) {
    Pipe input;
    Pipe keyboard;
    if (c.data_on_fd) input.put("a");
    if (c.key_typed) keyboard.put("k");
    SignalSafeWait wait(AtStop::ends);
    const WaitResult got = wait.wait(WaitFor{input.read_end(), POLLIN, keyboard.read_end()}, 0ms);
    EXPECT_EQ(got.woken, c.woken) << c.name;
    EXPECT_EQ(got.revents, c.revents) << c.name;
    EXPECT_EQ(got.keyboard_revents, c.keyboard_revents) << c.name;
  }
}

// Ready for output, or ready only to report that the reader has gone.
TEST(SignalSafeWait, ReadyForIoOnlyWithoutAHangUpOrError) {
  Pipe output;
  SignalSafeWait wait(AtStop::ends);
  EXPECT_TRUE(wait.wait(WaitFor{output.write_end(), POLLOUT}, 0ms).ready_for_io());
  output.close_read();
  const WaitResult gone = wait.wait(WaitFor{output.write_end(), POLLOUT}, 0ms);
  EXPECT_EQ(gone.woken, Woken::ready);
  EXPECT_TRUE(gone.revents & POLLERR);
  EXPECT_FALSE(gone.ready_for_io());
}

// A stop asked for before the wait: a wait it ends sees nothing else, even a
// ready descriptor; one that ignores it waits as ever.
TEST(SignalSafeWait, AStopEndsTheWaitsThatEndAtAStop) {
  const testing::StopForgottenAtEnd forget;
  Pipe input;
  input.put("a");
  ask_stop(SIGTERM);
  SignalSafeWait ends(AtStop::ends);
  EXPECT_EQ(ends.wait(WaitFor{input.read_end(), POLLIN}).woken, Woken::stop);
  SignalSafeWait ignored(AtStop::ignored);
  EXPECT_EQ(ignored.wait(WaitFor{input.read_end(), POLLIN}).woken, Woken::ready);
}

// After a stop, output still drains while there is room; a descriptor that
// takes nothing ends the waits once the drain time is over, and every later
// wait of the same object ends at once.
TEST(SignalSafeWait, AfterAStopOutputDrainsForALimitedTime) {
  const testing::StopForgottenAtEnd forget;
  Pipe output;
  ask_stop(SIGTERM);
  SignalSafeWait drains(AtStop::drains);
  EXPECT_TRUE(drains.wait(WaitFor{output.write_end(), POLLOUT}).ready_for_io());
  output.fill();
  EXPECT_EQ(drains.wait(WaitFor{output.write_end(), POLLOUT}).woken, Woken::stop);
  char buffer[8192];
  ASSERT_GT(::read(output.read_end(), buffer, sizeof buffer), 0);
  EXPECT_EQ(drains.wait(WaitFor{output.write_end(), POLLOUT}).woken, Woken::stop);
}

void ask_stop_from_handler(int) { ask_stop(SIGHUP); }

// A signal that comes during the wait ends it as a signal; when its handler
// asked for a stop, the next wait ends at once.
TEST(SignalSafeWait, ASignalEndsTheWaitAndAStopItAskedForEndsTheNext) {
  const testing::StopForgottenAtEnd forget;
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = ask_stop_from_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // ppoll still comes back
  sigaction(SIGALRM, &action, &old);
  itimerval once{};
  once.it_value.tv_usec = 20000;
  setitimer(ITIMER_REAL, &once, nullptr);
  Pipe input;
  SignalSafeWait wait(AtStop::ends);
  const WaitResult first = wait.wait(WaitFor{input.read_end(), POLLIN});
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(first.woken, Woken::signal);
  EXPECT_EQ(first.error, EINTR);
  EXPECT_EQ(wait.wait(WaitFor{input.read_end(), POLLIN}).woken, Woken::stop);
}

// The mask the wait found is the one in force after it.
TEST(SignalSafeWait, PutsTheSignalMaskBack) {
  sigset_t before;
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  Pipe input;
  SignalSafeWait wait(AtStop::ends);
  wait.wait(WaitFor{input.read_end(), POLLIN}, 0ms);
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int signal = 1; signal < NSIG; ++signal) {
    EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << "signal " << signal;
  }
}

// The loop's end at a stop asked for before it: the stop ends the wait that
// ends at a stop, starts the drain of one that drains (given up once the
// drain time is over, the descriptor taking nothing), and leaves the one
// that ignores it to its timeout.
TEST(SignalSafeWait, TheLoopEndsAtAStopAsItsOwnerSays) {
  struct Case {
    AtStop at_stop;
    std::optional<std::chrono::nanoseconds> timeout;
    WaitEnd end;
  };
  const std::vector<Case> cases = {
      {AtStop::ends, std::nullopt, WaitEnd::stop},
      {AtStop::drains, std::nullopt, WaitEnd::given_up},
      {AtStop::ignored, 20ms, WaitEnd::timeout},
  };
  for (const Case& c : cases) {
    const testing::StopForgottenAtEnd forget;
    Pipe output;
    output.fill();
    ask_stop(SIGTERM);
    SignalSafeWait wait(c.at_stop);
    WaitHooks hooks;
    int drawn = 0;
    hooks.before_waiting = [&] { ++drawn; };
    const Waited got = wait.wait_for(WaitFor{output.write_end(), POLLOUT}, hooks, c.timeout);
    EXPECT_EQ(got.end, c.end) << static_cast<int>(c.at_stop);
    EXPECT_FALSE(got.key_taken);
    // A stop that ends the wait ends it before anything is drawn.
    EXPECT_EQ(drawn == 0, c.at_stop == AtStop::ends) << static_cast<int>(c.at_stop);
  }
}

// Where a stop drains, so does a key: the loop takes it, says so, and goes on
// waiting without the keyboard; the next wait, whose descriptor never has
// room, gives up when the drain time is over, its key not taken.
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
  SignalSafeWait wait(AtStop::drains);
  keyboard.put("k");
  const Waited first = wait.wait_for(WaitFor{output.write_end(), POLLOUT}, hooks);
  EXPECT_EQ(first.end, WaitEnd::ready);
  EXPECT_TRUE(first.key_taken);
  output.fill();
  keyboard.put("k");
  const Waited second = wait.wait_for(WaitFor{output.write_end(), POLLOUT}, hooks);
  EXPECT_EQ(second.end, WaitEnd::given_up);
  EXPECT_FALSE(second.key_taken);
  EXPECT_EQ(asked, 1);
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
  SignalSafeWait wait(AtStop::ends);
  const Waited ready = wait.wait_for(WaitFor{output.write_end(), POLLOUT}, hooks, 2s);
  EXPECT_EQ(ready.end, WaitEnd::ready);
  EXPECT_EQ(asked, 0);
  output.fill();
  const Waited got = wait.wait_for(WaitFor{output.write_end(), POLLOUT}, hooks, 2s);
  EXPECT_EQ(got.end, WaitEnd::key);
  EXPECT_TRUE(got.key_taken);
  EXPECT_EQ(asked, 1);
}

// Once the drain has begun, a wait that ends at a stop no longer sees one,
// and a keyboard given to it is not watched.
TEST(SignalSafeWait, InTheDrainNeitherTheStopNorTheKeyboardCounts) {
  const testing::StopForgottenAtEnd forget;
  Pipe input;
  Pipe keyboard;
  keyboard.put("k");
  SignalSafeWait wait(AtStop::ends);
  wait.start_drain();
  ask_stop(SIGTERM);
  EXPECT_EQ(wait.wait(WaitFor{input.read_end(), POLLIN, keyboard.read_end()}, 0ms).woken,
            Woken::timeout);
  input.put("a");
  EXPECT_EQ(wait.wait(WaitFor{input.read_end(), POLLIN, keyboard.read_end()}).woken, Woken::ready);
}

}  // namespace
}  // namespace nublo
