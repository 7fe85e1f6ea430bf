// The channels' waits on pipes and devices: what ends them (the descriptor,
// a key the poll reports, a stop), what they draw first, and the drain that
// follows once the copy is stopped or the run is ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <new>
#include <string>

#include "base/run_end.h"
#include "channels/pipe_waits.h"
#include "stop_scope.h"
#include "system/stop.h"
#include "test_pipe.h"

namespace nublo {
namespace {

using testing::Pipe;

// A keyboard made of a pipe: a key is a byte in it; the hook takes the
// byte and says whether it was a key the poll reports ('k').
struct Keyboard {
  Pipe keys;
  int drawn = 0;
  int asked = 0;

  WaitHooks hooks() {
    WaitHooks h;
    h.keyboard = keys.read_end();
    h.before_waiting = [this] { ++drawn; };
    h.key_ends_wait = [this] {
      ++asked;
      char byte = 0;
      return ::read(keys.read_end(), &byte, 1) == 1 && byte == 'k';
    };
    return h;
  }
};

TEST(PipeWaits, AReadyDescriptorEndsTheWaitWithoutDrawing) {
  Keyboard keyboard;
  PipeWaits waits;
  waits.set_hooks(keyboard.hooks());
  Pipe input;
  input.put("a");
  EXPECT_EQ(waits.wait(input.read_end(), POLLIN), WaitEnd::ready);
  EXPECT_EQ(keyboard.drawn, 0);
}

// A key that the poll does not report is taken and the wait goes on; the
// screen is drawn before the wait goes on. Here the descriptor becomes
// ready while that key is taken.
TEST(PipeWaits, AKeyThePollDoesNotReportIsTakenAndTheWaitGoesOn) {
  Pipe input;
  Keyboard keyboard;
  PipeWaits waits;
  WaitHooks hooks = keyboard.hooks();
  hooks.key_ends_wait = [&] {
    ++keyboard.asked;
    keyboard.keys.take();
    input.put("a");
    return false;
  };
  waits.set_hooks(hooks);
  keyboard.keys.put("x");
  EXPECT_EQ(waits.wait(input.read_end(), POLLIN), WaitEnd::ready);
  EXPECT_EQ(keyboard.asked, 1);
  EXPECT_TRUE(input.take());
}

// A key ends the wait and starts the drain: the keyboard is no longer
// watched, a descriptor with room is still written, and one without room
// ends the waits once the drain time is over.
TEST(PipeWaits, AKeyEndsTheWaitAndTheWaitsAfterItDrain) {
  Keyboard keyboard;
  PipeWaits waits;
  waits.set_hooks(keyboard.hooks());
  Pipe input;
  keyboard.keys.put("k");
  EXPECT_EQ(waits.wait(input.read_end(), POLLIN), WaitEnd::key);
  keyboard.keys.put("k");
  Pipe output;
  EXPECT_EQ(waits.wait(output.write_end(), POLLOUT), WaitEnd::ready);
  output.fill();
  EXPECT_EQ(waits.wait(output.write_end(), POLLOUT), WaitEnd::given_up);
  EXPECT_EQ(waits.wait(output.write_end(), POLLOUT), WaitEnd::given_up);
  EXPECT_EQ(keyboard.asked, 1);
}

// A stop asked for before or during the wait ends it while the run goes on;
// in end_run it only starts the drain, and so does a key.
TEST(PipeWaits, AStopEndsTheWaitWhileTheRunGoesOn) {
  const testing::StopForgottenAtEnd forget;
  PipeWaits waits;
  Pipe input;
  ask_stop(SIGTERM);
  EXPECT_EQ(waits.wait(input.read_end(), POLLIN), WaitEnd::stop);
  EXPECT_THROW(end_run_if_wait_ended(WaitEnd::stop), SignalEnd);
  EXPECT_THROW(end_run_if_wait_ended(WaitEnd::key), KeyStop);
  EXPECT_NO_THROW(end_run_if_wait_ended(WaitEnd::given_up));
}

TEST(PipeWaits, InTheEndSequenceAStopOrAKeyOnlyStartsTheDrain) {
  {
    const testing::StopForgottenAtEnd forget;
    PipeWaits waits;
    waits.drain_on_key_or_stop();
    Pipe output;
    ask_stop(SIGHUP);
    EXPECT_EQ(waits.wait(output.write_end(), POLLOUT), WaitEnd::ready);
    output.fill();
    EXPECT_EQ(waits.wait(output.write_end(), POLLOUT), WaitEnd::given_up);
  }
  Keyboard keyboard;
  PipeWaits waits;
  waits.set_hooks(keyboard.hooks());
  waits.drain_on_key_or_stop();
  Pipe output;
  output.fill();
  keyboard.keys.put("k");
  EXPECT_EQ(waits.wait(output.write_end(), POLLOUT), WaitEnd::given_up);
  EXPECT_EQ(keyboard.asked, 1);
}

// Without a keyboard (no terminal, or keys from standard input) only the
// descriptor and the stop end a wait.
TEST(PipeWaits, WithoutHooksOnlyTheDescriptorAndTheStopCount) {
  PipeWaits waits;
  Pipe input;
  input.put("a");
  EXPECT_EQ(waits.wait(input.read_end(), POLLIN), WaitEnd::ready);
  EXPECT_EQ(waits.pause_for_partner(), WaitEnd::ready);
}

void count_tick(int) {}

// The pause between two tries of an open lasts its time even when a signal
// (the frame tick, 30 times a second) comes more often than that, and no
// key ends the pause when none is typed: the keyboard is asked once, as the
// pause begins (for a key typed before it), and not at each signal.
TEST(PipeWaits, ThePauseForAPartnerEndsDespiteFrequentSignals) {
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = count_tick;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, &old);
  itimerval tick{};
  tick.it_interval.tv_usec = 10000;
  tick.it_value.tv_usec = 10000;
  setitimer(ITIMER_REAL, &tick, nullptr);
  Keyboard keyboard;
  PipeWaits waits;
  waits.set_hooks(keyboard.hooks());
  const WaitEnd outcome = waits.pause_for_partner();
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(outcome, WaitEnd::ready);
  EXPECT_EQ(keyboard.asked, 1);
  EXPECT_GE(keyboard.drawn, 1);
}

// A keyboard that hangs up is the terminal gone: the wait ends as a stop
// by SIGHUP ends it, though no SIGHUP came.
TEST(PipeWaits, AKeyboardThatHangsUpEndsTheWaitAsAHangUp) {
  const testing::StopForgottenAtEnd forget;
  Keyboard keyboard;
  keyboard.keys.close_write();
  PipeWaits waits;
  waits.set_hooks(keyboard.hooks());
  Pipe input;
  EXPECT_EQ(waits.wait(input.read_end(), POLLIN), WaitEnd::stop);
  EXPECT_EQ(stop_asked(), SIGHUP);
  EXPECT_EQ(keyboard.asked, 0);
}

// What the hooks throw stays inside the wait: a screen that cannot be drawn
// leaves the wait going, and a stop that the key poll meets ends it
// through the stop.
TEST(PipeWaits, WhatTheHooksThrowStaysInside) {
  const testing::StopForgottenAtEnd forget;
  Keyboard keyboard;
  WaitHooks hooks = keyboard.hooks();
  hooks.before_waiting = [&] {
    keyboard.keys.put("k");
    throw std::bad_alloc();
  };
  hooks.key_ends_wait = [&] {
    keyboard.keys.take();
    ask_stop(SIGINT);
    end_run_if_stop_asked();
    return true;
  };
  PipeWaits waits;
  waits.set_hooks(hooks);
  Pipe input;
  WaitEnd outcome = WaitEnd::ready;
  EXPECT_NO_THROW(outcome = waits.wait(input.read_end(), POLLIN));
  EXPECT_EQ(outcome, WaitEnd::stop);
}

}  // namespace
}  // namespace nublo
