// Every signal whose default action ends the process and that can be caught,
// sent from outside during a copy: the run ends through end_run
// (every byte handled in the file, the terminal put back, the cursor shown),
// then the process dies by that signal. Among them the signals the program
// uses itself while it draws on a terminal (SIGALRM for its frames, SIGIO for
// its keys) and those a fault of its own would raise.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

struct SignalCase {
  std::string name;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class TerminatingSignal : public E2eTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(TerminatingSignal, EndsTheRunThroughTheEndSequence) {
  std::string handled;
  for (int i = 0; handled.size() < 200000; ++i) {
    handled += "line of text " + std::to_string(i) + "\r\n";
    if (i % 50 == 49) handled += "\x0c\x1a";
  }
  FeedPipe feed(path("in.pipe"));
  PtySession s = start_nublo({"in.pipe", "out.txt"});
  feed.open_writer();
  feed.send(handled);
  ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:  " + lines_copied_text(handled))) << s.dump();
  s.signal(GetParam().signal);
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::killed_by(GetParam().signal));
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()))
      << describe(s.slave_termios()) << " vs " << describe(s.initial_termios());
  // The final line end is not written: the copy did not end.
  const std::string expected = filtered(handled);
  EXPECT_EQ(read_file("out.txt"), expected.substr(0, expected.size() - 2));
}

INSTANTIATE_TEST_SUITE_P(
    , TerminatingSignal,
    ::testing::Values(SignalCase{"SIGHUP", SIGHUP}, SignalCase{"SIGINT", SIGINT},
                      SignalCase{"SIGQUIT", SIGQUIT}, SignalCase{"SIGTERM", SIGTERM},
                      SignalCase{"SIGUSR1", SIGUSR1}, SignalCase{"SIGUSR2", SIGUSR2},
                      SignalCase{"SIGALRM", SIGALRM}, SignalCase{"SIGIO", SIGIO},
                      SignalCase{"SIGPROF", SIGPROF}, SignalCase{"SIGVTALRM", SIGVTALRM},
                      SignalCase{"SIGPWR", SIGPWR}, SignalCase{"SIGSTKFLT", SIGSTKFLT},
                      SignalCase{"SIGXCPU", SIGXCPU}, SignalCase{"SIGRTMIN", SIGRTMIN},
                      SignalCase{"SIGRTMIN_5", SIGRTMIN + 5}, SignalCase{"SIGRTMAX", SIGRTMAX},
                      SignalCase{"SIGSEGV", SIGSEGV}, SignalCase{"SIGBUS", SIGBUS},
                      SignalCase{"SIGFPE", SIGFPE}, SignalCase{"SIGILL", SIGILL},
                      SignalCase{"SIGABRT", SIGABRT}, SignalCase{"SIGTRAP", SIGTRAP},
                      SignalCase{"SIGSYS", SIGSYS}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nublo::e2e
