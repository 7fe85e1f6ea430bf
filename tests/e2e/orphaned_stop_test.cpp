// A stop that the system discards: the program is its terminal's own (the
// session leader, as under `xterm -e`, tmux or `ssh -t`), so no job-control
// shell could continue it, and SIGTSTP does not stop it. The run goes on as
// it was: raw mode and the screen come back at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;

class OrphanedStop : public E2eTest {
 protected:
  PtySession start_own(const std::vector<std::string>& args) {
    PtyOptions options = nublo_options(args);
    options.terminal_of_its_own = true;
    return PtySession(options);
  }

  // Sends SIGTSTP and waits until the screen has been drawn again whole
  // after it (the handback, then the redraw that taking the terminal again
  // asks for). Returns whether it was.
  static bool stop_discarded(PtySession& s) {
    const std::size_t before = s.raw_output().size();
    s.signal(SIGTSTP);
    return s.wait_for([&](const PtySession& p) {
      return p.raw_output().find("\x1b[2J", before) != std::string::npos;
    });
  }
};

// At a prompt: the terminal is raw again at once, typed keys are not
// echoed, and Enter still ends the entry.
TEST_F(OrphanedStop, AtAPromptEnterStillEndsTheEntry) {
  write_file("in.txt", "abc\x0c");
  PtySession s = start_own({});
  ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
  const termios raw = s.slave_termios();
  ASSERT_FALSE(same_settings(raw, s.initial_termios()));
  ASSERT_TRUE(stop_discarded(s)) << s.dump();
  EXPECT_FALSE(s.stopped());
  EXPECT_TRUE(same_settings(s.slave_termios(), raw))
      << describe(s.slave_termios()) << " vs " << describe(raw);
  EXPECT_EQ(s.text_at(2, 27, 22), "NUBLO - The Quenthorax");
  s.send("in.txt\r");
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  EXPECT_EQ(s.row_text(10), std::string(26, ' ') + "Input File: ? in.txt");
  // A second stop is discarded the same way.
  ASSERT_TRUE(stop_discarded(s)) << s.dump();
  s.send("out.txt\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0));
  EXPECT_EQ(read_file("out.txt"), filtered("abc\x0c"));
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

// During the copy: it goes on, and a key still stops it (in the terminal's
// own line mode a key would wait for its line, and be echoed).
TEST_F(OrphanedStop, DuringTheCopyAKeyStillStopsIt) {
  std::string sent;
  for (int i = 0; sent.size() < 100000; ++i) sent += "line " + std::to_string(i) + "\r\n";
  FeedPipe feed(path("in.pipe"));
  PtySession s = start_own({"in.pipe", "out.txt"});
  feed.open_writer();
  feed.send(sent);
  ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:  " + lines_copied_text(sent))) << s.dump();
  const termios raw = s.slave_termios();
  ASSERT_TRUE(stop_discarded(s)) << s.dump();
  EXPECT_TRUE(same_settings(s.slave_termios(), raw));
  feed.send(sent);
  const std::string both = sent + sent;
  ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:  " + lines_copied_text(both))) << s.dump();
  s.send("k");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_EQ(s.text_at(20, 19, 23), "*** Aborted by Operator");
  EXPECT_EQ(read_file("out.txt"), filtered(both));
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
}

}  // namespace
}  // namespace nublo::e2e
