// SIGTERM, SIGINT and SIGHUP at a few seeded moments of a short run, from
// its start to its end, and at the moment raw mode is taken.
// bench/signal_moments.sh tries many more moments on a large copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <random>
#include <string>

#include "e2e_fixture.h"
#include "signal_moment.h"

namespace nublo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

class SignalMoments : public E2eTest {};

TEST_F(SignalMoments, EveryMomentLeavesAPrefixAndTheTerminalAsItWas) {
  std::string block;
  for (int i = 0; block.size() < (1u << 20); ++i) {
    block += "line " + std::to_string(i) + "\r\n";
    if (i % 40 == 39) block += "\x0c\x1a";
  }
  std::string input;
  for (int i = 0; i < 4; ++i) input += block;
  write_file("in.txt", input);
  const std::string expected = filtered(input);
  const PtyOptions options = nublo_options({"in.txt", "out.txt"});

  // An undisturbed run sets the span the moments are taken from.
  const auto begin = Clock::now();
  {
    PtySession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  }
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin);
  ASSERT_EQ(read_file("out.txt"), expected);

  std::mt19937 random(20240917);
  std::uniform_int_distribution<long> moment(0, span.count());
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (int i = 0; i < 3; ++i) {
      const std::chrono::microseconds delay{moment(random)};
      const MomentResult result = signal_at(options, sig, delay, path("out.txt"), expected);
      EXPECT_EQ(result.fault, "") << "signal " << sig << " after " << delay.count() << " us";
    }
  }
}

// SIGTERM the moment the terminal's settings change to raw mode, many times
// over, so that some signals come before the program is ready for them if
// that can happen: the terminal is put back each time.
TEST_F(SignalMoments, SignalAsRawModeIsTakenPutsTheTerminalBack) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    PtySession s = start_nublo({});
    const auto deadline = Clock::now() + default_timeout;
    while ((s.slave_termios().c_lflag & ICANON) != 0) {
      ASSERT_LT(Clock::now(), deadline) << "no raw mode: " << s.dump();
    }
    s.signal(SIGTERM);
    ASSERT_EQ(s.wait_exit(), ExitStatus::killed_by(SIGTERM)) << s.dump();
    ASSERT_TRUE(same_settings(s.slave_termios(), s.initial_termios()))
        << "attempt " << attempt << ": " << describe(s.slave_termios());
  }
}

}  // namespace
}  // namespace nublo::e2e
