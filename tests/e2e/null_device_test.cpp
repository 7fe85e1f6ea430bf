// The null device as the output of a large copy: the counters and the end
// are those of a copy into a file, and the copy is written in batches, so a
// large input ends within the usual wait; a key still stops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

class NullDevice : public E2eTest {};

// Lines, with a form feed and an end-of-file mark now and then: a copy
// byte by byte into the null device would take minutes.
std::string large_input() {
  // The sanitizers slow the fast path too; the byte loop would still take
  // far longer than the wait for the end.
  constexpr std::size_t size = NUBLO_SLOW_BUILD ? (8u << 20) : (64u << 20);
  std::string input;
  input.reserve(size + 64);
  for (int i = 0; input.size() < size; ++i) {
    input += "a line of text in a large file, number " + std::to_string(i) + "\r\n";
    if (i % 4096 == 100) input += "\x0c";
    if (i % 4096 == 2000) input += "\x1a\x1a";
  }
  return input;
}

// The same screen into NUL as into a file, for a copy that ends.
TEST_F(NullDevice, ALargeCopyShowsTheCountersOfACopyIntoAFile) {
  const std::string input = large_input();
  write_file("big.txt", input);
  std::string rows[2][3];
  const char* outputs[] = {"out.txt", "NUL.LST"};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(outputs[run]);
    PtySession s = start_nublo({"big.txt", outputs[run]});
    const auto status = s.wait_exit();
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
    for (int row = 15; row <= 17; ++row) rows[run][row - 15] = s.row_text(row);
    EXPECT_EQ(s.row_text(20), "") << s.dump();
  }
  const auto count = [&](char byte) {
    return std::to_string(std::count(input.begin(), input.end(), byte));
  };
  EXPECT_EQ(rows[1][0], std::string(26, ' ') + "Lines Copied:  " + lines_copied_text(input));
  EXPECT_EQ(rows[1][1], std::string(26, ' ') + "End-of-File marks removed:  " + count('\x1a'));
  EXPECT_EQ(rows[1][2], std::string(26, ' ') + "Form Feeds removed:  " + count('\x0c'));
  for (int row = 0; row < 3; ++row) EXPECT_EQ(rows[1][row], rows[0][row]);
  EXPECT_EQ(read_file("out.txt"), filtered(input));
  EXPECT_FALSE(file_exists("NUL.LST"));
}

// A key during a copy into the null device stops it as it stops a copy into
// a file. The input is a pipe the test feeds, so the key comes while the
// copy runs.
TEST_F(NullDevice, AKeyDuringTheCopyAborts) {
  std::string handled;
  for (int i = 0; handled.size() < (1u << 20); ++i)
    handled += "line of text " + std::to_string(i) + "\r\n";
  FeedPipe feed(path("big.txt"));
  PtySession s = start_nublo({"big.txt", "nul"});
  feed.open_writer();
  feed.send(handled);
  ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:  " + lines_copied_text(handled))) << s.dump();
  s.send(" ");
  const std::string more(64u << 10, 'm');
  for (int round = 0;
       round < 200 && !s.wait_for([](const PtySession& p) { return p.exit_status().has_value(); },
                                  std::chrono::milliseconds(20));
       ++round) {
    feed.send(more);
  }
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2)) << s.dump();
  EXPECT_EQ(s.text_at(20, 19, 23), "*** Aborted by Operator") << s.dump();
  EXPECT_EQ(s.cursor(), (ScreenPos{20, 1}));
  EXPECT_FALSE(file_exists("nul"));
}

}  // namespace
}  // namespace nublo::e2e
