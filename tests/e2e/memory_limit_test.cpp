// Out of memory: a limit on the address space (`ulimit -v`), swept in steps
// of 100 KiB from where the program cannot start up to where it copies.
// Every run that starts ends with status 0 or 1 (the failure report "Out of
// memory", "Unable to open", or, where no report can be shown, "nublo: Out
// of memory" once the terminal is put back), never by an abort and never
// silently, and puts the terminal back.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

constexpr std::string_view wait_prompt = "Hit any key to return to system";

bool shows_row(const PtySession& s, std::string_view prefix) {
  for (int row = 1; row <= s.rows(); ++row)
    if (s.row_text(row).rfind(prefix, 0) == 0) return true;
  return false;
}

class MemoryLimit : public E2eTest {};

TEST_F(MemoryLimit, EveryLimitEndsWithStatusZeroOrOne) {
#if NUBLO_SLOW_BUILD
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limits swept here";
#endif
  std::string input;
  for (int i = 0; i < 2000; ++i)
    input += "line " + std::to_string(i) + (i % 40 ? "\r\n" : "\x0c\x1a");
  write_file("in.txt", input);
  constexpr rlim_t kib = 1024;
  constexpr rlim_t step = 100 * kib;
  bool started = false;
  bool copied = false;
  int failed_steps = 0;
  for (rlim_t limit = 1024 * kib; limit <= 64 * 1024 * kib && !copied; limit += step) {
    SCOPED_TRACE("address space limit " + std::to_string(limit / kib) + " KiB");
    std::remove(path("out.txt").c_str());
    PtyOptions options = nublo_options({"in.txt", "out.txt"});
    options.address_space_limit = limit;
    std::optional<PtySession> s;
    try {
      s.emplace(options);
    } catch (const std::runtime_error& refused) {
      // The system cannot start the program in so little.
      ASSERT_FALSE(started) << refused.what();
      continue;
    }
    s->wait_for([](const PtySession& p) { return shows_row(p, wait_prompt); });
    bool reported = false;
    if (!s->exit_status() && shows_row(*s, wait_prompt)) {
      reported = true;
      EXPECT_TRUE(shows_row(*s, "Out of memory in line 0 of module NUBLO    at address 1F3A:"))
          << s->dump();
      s->send("x");
    }
    const auto status = s->wait_exit();
    ASSERT_TRUE(status) << s->dump();
    // The loader could not map the C library: the program never ran.
    if (!started && *status == ExitStatus::exit_code(127) &&
        s->raw_output().find("NUBLO - The Quenthorax") == std::string::npos) {
      continue;
    }
    started = true;
    EXPECT_TRUE(*status == ExitStatus::exit_code(0) || *status == ExitStatus::exit_code(1))
        << s->dump();
    EXPECT_TRUE(same_settings(s->slave_termios(), s->initial_termios()))
        << describe(s->slave_termios()) << " vs " << describe(s->initial_termios());
    EXPECT_TRUE(s->cursor_visible()) << s->dump();
    if (*status == ExitStatus::exit_code(0)) {
      EXPECT_EQ(read_file("out.txt"), filtered(input));
      copied = true;
    } else {
      // Never a silent failure: the report on the screen, or, where it could
      // not be shown, a line once the terminal was put back.
      const bool said = reported || shows_row(*s, "Unable to open") ||
                        s->raw_output().find("nublo: Out of memory") != std::string::npos;
      EXPECT_TRUE(said) << "status 1 without a word\n" << s->dump();
      ++failed_steps;
    }
  }
  EXPECT_TRUE(started);
  EXPECT_TRUE(copied);
  // The sweep went through limits where the program runs out of memory.
  EXPECT_GT(failed_steps, 0);
}

}  // namespace
}  // namespace nublo::e2e
