// SIGTERM, SIGINT and SIGHUP at seeded random moments of a large copy in a
// pseudo-terminal, many moments per signal; run by signal_moments.sh.
//
//   nublo_signal_moments [--count=N] [--seed=S] [--mib=M] [--early-us=U]
//                        [--early-every=K] [gtest flags]
//
// Every K-th moment (K = 4 unless given) falls in the first U microseconds
// (30000 unless given), where the program sets up its terminal and its
// handlers; the others anywhere in an undisturbed run. --early-every=1 with a
// short --early-us searches the start alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "e2e_fixture.h"
#include "signal_moment.h"

namespace nublo::e2e {
namespace {

using Clock = std::chrono::steady_clock;

int moment_count = 50;
unsigned long seed = 1;
unsigned long input_mib = 64;
unsigned long early_us = 30000;
unsigned long early_every = 4;

std::string large_input(std::size_t bytes) {
  std::string input;
  input.reserve(bytes + 64);
  for (int i = 0; input.size() < bytes; ++i) {
    input += "text line " + std::to_string(i) + "\r\n";
    if (i % 60 == 59) input += '\x0c';
    if (i % 500 == 499) input += '\x1a';
  }
  return input;
}

class SignalMomentsBench : public E2eTest {};

TEST_F(SignalMomentsBench, TerminatingSignalsAtRandomMoments) {
  const std::string input = large_input(input_mib << 20);
  write_file("in.txt", input);
  const std::string expected = filtered(input);
  const PtyOptions options = nublo_options({"in.txt", "out.txt"});

  const auto begin = Clock::now();
  {
    PtySession s(options);
    ASSERT_EQ(s.wait_exit(std::chrono::minutes(10)), ExitStatus::exit_code(0)) << s.dump();
  }
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin);
  ASSERT_EQ(read_file("out.txt"), expected);
  std::cout << "seed " << seed << ", " << moment_count << " moments per signal, " << input_mib
            << " MiB copied undisturbed in " << span.count() / 1000 << " ms" << std::endl;

  std::mt19937_64 random(seed);
  std::uniform_int_distribution<long> early(0, static_cast<long>(early_us));
  std::uniform_int_distribution<long> anywhere(0, span.count());
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    int killed = 0;
    int finished = 0;
    int faults = 0;
    std::size_t shortest = expected.size();
    std::size_t longest = 0;
    for (int i = 0; i < moment_count; ++i) {
      const bool is_early = early_every != 0 && i % early_every == 0;
      const std::chrono::microseconds delay{is_early ? early(random) : anywhere(random)};
      const MomentResult result = signal_at(options, sig, delay, path("out.txt"), expected);
      killed += result.killed;
      finished += result.finished_first;
      shortest = std::min(shortest, result.output_bytes);
      longest = std::max(longest, result.output_bytes);
      if (!result.fault.empty()) {
        ++faults;
        ADD_FAILURE() << "SIG" << ::sigabbrev_np(sig) << " moment " << i << " at " << delay.count()
                      << " us: " << result.fault;
      }
    }
    std::cout << "SIG" << ::sigabbrev_np(sig) << ": " << moment_count << " moments, " << killed
              << " killed by it, " << finished << " ended first, " << faults
              << " faults; output from " << shortest << " to " << longest << " bytes" << std::endl;
  }
}

// "--name=value" when the argument is that option.
bool take_option(std::string_view arg, std::string_view name, unsigned long& value) {
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return false;
  value = std::strtoul(arg.substr(name.size() + 1).data(), nullptr, 10);
  return true;
}

}  // namespace
}  // namespace nublo::e2e

int main(int argc, char** argv) {
  using namespace nublo::e2e;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    unsigned long count = 0;
    if (take_option(argv[i], "--count", count)) {
      moment_count = static_cast<int>(count);
    } else if (!take_option(argv[i], "--seed", seed) && !take_option(argv[i], "--mib", input_mib) &&
               !take_option(argv[i], "--early-us", early_us) &&
               !take_option(argv[i], "--early-every", early_every)) {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
