// The run as a user sees it: the screen's texts, the prompts, the counters,
// the abort key and the bytes that reach the output file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

class RunScreen : public E2eTest {};

// How many bytes at the start of `input` the copy handled, given what it
// wrote before its final line end: the shortest prefix whose filtered bytes
// are `written`, or npos when there is none.
std::size_t handled_prefix(std::string_view input, std::string_view written) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < input.size() && at < written.size(); ++i) {
    const char byte = input[i];
    if (byte == 26) continue;
    const std::string_view out = byte == 12 ? std::string_view("\r\n") : input.substr(i, 1);
    if (written.substr(at, out.size()) != out) return std::string_view::npos;
    at += out.size();
    if (at == written.size()) return i + 1;
  }
  return written.empty() ? 0 : std::string_view::npos;
}

// Every text of a complete run stands at its row and column; after the end
// the cursor is visible on row 20, column 1, and the texts stay.
TEST_F(RunScreen, CompleteRunFromTheCommandLine) {
  const std::string input = "one\r\ntwo\x0cthree\x1a\r\nfour\x1a\x1a\nfive";
  write_file("in.txt", input);
  PtySession s = start_nublo({"in.txt", "out.txt"});
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();

  EXPECT_EQ(s.text_at(2, 27, 22), "NUBLO - The Quenthorax");
  EXPECT_EQ(s.text_at(3, 27, 22), "Version 1.0, 10 Dec 93");
  EXPECT_EQ(s.text_at(5, 15, 46), "A program to remove EOF and FF from text files");
  EXPECT_EQ(s.row_text(6).size(), 20u + 33u) << s.dump();  // the notice: 33 characters at 21
  EXPECT_EQ(s.row_text(10), std::string(26, ' ') + "Input File: IN.TXT");
  EXPECT_EQ(s.row_text(12), std::string(26, ' ') + "Output File: OUT.TXT");
  EXPECT_EQ(s.row_text(15), std::string(26, ' ') + "Lines Copied:  2");
  EXPECT_EQ(s.row_text(16), std::string(26, ' ') + "End-of-File marks removed:  3");
  EXPECT_EQ(s.row_text(17), std::string(26, ' ') + "Form Feeds removed:  1");
  EXPECT_EQ(s.row_text(20), "");
  EXPECT_EQ(s.cursor(), (ScreenPos{20, 1}));
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(read_file("out.txt"), filtered(input));
}

// With no command tail both names are asked for: the typed input name begins
// at column 41, the output name at column 42.
TEST_F(RunScreen, NamesTypedAtThePrompts) {
  write_file("in.txt", "A\rB");
  PtySession s = start_nublo({});
  ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
  EXPECT_EQ(s.cursor(), (ScreenPos{10, 41}));
  EXPECT_TRUE(s.cursor_visible());
  s.send("in.txt");
  ASSERT_TRUE(s.wait_for_text(10, 41, "in.txt")) << s.dump();
  s.send("\r");
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  EXPECT_EQ(s.cursor(), (ScreenPos{12, 42}));
  s.send("out.txt\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0));
  EXPECT_EQ(s.text_at(12, 42, 7), "out.txt");
  EXPECT_EQ(s.row_text(15), std::string(26, ' ') + "Lines Copied:  1");
  EXPECT_EQ(read_file("out.txt"), "A\rB\r\n");
}

TEST_F(RunScreen, EmptyInputNameEndsAtOnceTouchingNothing) {
  PtySession s = start_nublo({});
  ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
  s.send("   \r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_EQ(s.row_text(12), "");
  EXPECT_EQ(s.cursor(), (ScreenPos{11, 1}));
}

TEST_F(RunScreen, EmptyOutputNameOpensNothing) {
  PtySession s = start_nublo({"in.txt"});
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  s.send("\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_FALSE(file_exists("in.txt"));
  EXPECT_EQ(s.cursor(), (ScreenPos{20, 1}));
}

TEST_F(RunScreen, TwoNamesAtOnePromptAskAgain) {
  write_file("in.txt", "x");
  PtySession s = start_nublo({});
  ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
  s.send("a, b\r");
  ASSERT_TRUE(s.wait_for_text(12, 1, "Redo from start")) << s.dump();
  ASSERT_TRUE(s.wait_for_text(13, 1, "Input File: ? ")) << s.dump();
  s.send("\"in.txt\"\r");
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  s.send("out.txt\r");
  ASSERT_TRUE(s.wait_exit()) << s.dump();
  EXPECT_EQ(read_file("out.txt"), "x\r\n");
}

// A key typed ahead, before the copy began, stops it after the first byte.
TEST_F(RunScreen, KeyTypedAheadStopsAfterTheFirstByte) {
  write_file("in.txt", "\x0csecond line\r\n");
  PtySession s = start_nublo({});
  ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
  s.send("in.txt\rout.txt\rq");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2));
  EXPECT_EQ(s.text_at(20, 19, 23), "*** Aborted by Operator");
  EXPECT_EQ(s.row_text(17), std::string(26, ' ') + "Form Feeds removed:  1");
  EXPECT_EQ(s.cursor(), (ScreenPos{20, 1}));
  EXPECT_EQ(read_file("out.txt"), "\r\n\r\n");
}

// A key pressed during the copy stops it; the output holds what was
// handled, then CR LF. The input is a pipe the test feeds, so the key comes
// while the copy runs.
TEST_F(RunScreen, KeyDuringTheCopyAborts) {
  std::string handled;
  for (int i = 0; handled.size() < (1u << 20); ++i)
    handled += "line of text " + std::to_string(i) + "\r\n";
  FeedPipe feed(path("big.txt"));
  PtySession s = start_nublo({"big.txt", "out.txt"});
  feed.open_writer();
  feed.send(handled);
  ASSERT_TRUE(s.wait_for_text(15, 27, "Lines Copied:  " + lines_copied_text(handled))) << s.dump();
  // The key is seen while the copy waits for more, or after a byte it
  // handles: bytes go on coming until the copy stops taking them.
  s.send(" ");
  const std::string more(64u << 10, 'm');
  std::string sent_more;
  for (int round = 0;
       round < 200 && !s.wait_for([](const PtySession& p) { return p.exit_status().has_value(); },
                                  std::chrono::milliseconds(20));
       ++round) {
    sent_more += more.substr(0, feed.send(more));
  }
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  ASSERT_EQ(*status, ExitStatus::exit_code(2)) << s.dump();
  EXPECT_EQ(s.text_at(20, 19, 23), "*** Aborted by Operator");
  EXPECT_EQ(s.cursor(), (ScreenPos{20, 1}));
  const std::string out = read_file("out.txt");
  ASSERT_GE(out.size(), handled.size() + 2);
  ASSERT_LE(out.size(), handled.size() + sent_more.size() + 2);
  EXPECT_EQ(out, handled + sent_more.substr(0, out.size() - handled.size() - 2) + "\r\n");
}

// A key pressed during the copy of a file (no wait for the input, only the
// copy's own polls can see it) stops the copy there: the abort message,
// status 2, and the output holds the filtered bytes handled, then CR LF.
// The input is a sparse file of 1 GiB, a few lines every 256 KiB and zero
// bytes between, far more than the copy gets through before the key.
TEST_F(RunScreen, KeyDuringTheCopyOfAFileAborts) {
  constexpr std::size_t size = 1u << 30;
  constexpr std::size_t spacing = 256u << 10;
  const auto lines_at = [](std::size_t i) {
    return "line " + std::to_string(i) + "\r\n" + (i % 3 == 0 ? "\x0c" : "") + "mark\x1a here\r\n";
  };
  // The input's first `length` bytes.
  const auto input_prefix = [&](std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t at = 0, i = 0; at < length; at += spacing, ++i)
      bytes.replace(at, std::min(lines_at(i).size(), length - at), lines_at(i));
    return bytes;
  };
  {
    const int fd = ::open(path("big.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (std::size_t at = 0, i = 0; at < size; at += spacing, ++i) {
      const std::string lines = lines_at(i);
      ASSERT_EQ(::pwrite(fd, lines.data(), lines.size(), static_cast<off_t>(at)),
                static_cast<ssize_t>(lines.size()));
    }
    ::close(fd);
  }
  PtySession s = start_nublo({"big.txt", "out.txt"});
  // The key once the counters show that the copy is under way.
  const std::string lines_label = std::string(26, ' ') + "Lines Copied:  ";
  ASSERT_TRUE(s.wait_for([&](const PtySession& p) {
    const std::string row = p.row_text(15);
    return row.size() > lines_label.size() &&
           row.compare(0, lines_label.size(), lines_label) == 0 &&
           row.substr(lines_label.size()) != "0";
  })) << s.dump();
  s.send(" ");
  const auto status = s.wait_exit(std::chrono::minutes(2));
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(2)) << s.dump();
  EXPECT_EQ(s.text_at(20, 19, 23), "*** Aborted by Operator") << s.dump();
  EXPECT_EQ(s.cursor(), (ScreenPos{20, 1}));
  // Stopped during the copy, not at the end of the input.
  const std::size_t out_size = std::filesystem::file_size(path("out.txt"));
  ASSERT_LT(out_size, size / 2);
  const std::string out = read_file("out.txt");
  ASSERT_GE(out.size(), 2u);
  ASSERT_EQ(out.substr(out.size() - 2), "\r\n");
  const std::string input = input_prefix(out.size() + spacing);
  const std::size_t handled =
      handled_prefix(input, std::string_view(out).substr(0, out.size() - 2));
  ASSERT_NE(handled, std::string_view::npos) << "the output is no filtered prefix of the input";
  // The counters are those of the bytes handled; an end-of-file mark right
  // after them may have been handled too, which the output cannot show.
  const auto count = [&](std::size_t length, char byte) {
    return std::to_string(std::count(input.begin(), input.begin() + length, byte));
  };
  EXPECT_EQ(s.row_text(15), lines_label + count(handled, '\r'));
  EXPECT_EQ(s.row_text(17),
            std::string(26, ' ') + "Form Feeds removed:  " + count(handled, '\x0c'));
  const std::string marks = s.row_text(16);
  const std::string marks_label = std::string(26, ' ') + "End-of-File marks removed:  ";
  EXPECT_TRUE(marks == marks_label + count(handled, '\x1a') ||
              (input[handled] == 26 && marks == marks_label + count(handled + 1, '\x1a')))
      << marks;
}

TEST_F(RunScreen, AppendsAtAnEndOfFileMarkNearTheEnd) {
  write_file("in.txt", "new");
  write_file("out.txt", std::string("old text\x1a\x1a\x1a\x1a\x1a\x1a", 14));
  PtySession s = start_nublo({"in.txt", "out.txt"});
  ASSERT_TRUE(s.wait_exit()) << s.dump();
  // The text replaces the first marks; the file keeps its length.
  EXPECT_EQ(read_file("out.txt"), std::string("old textnew\r\n\x1a", 14));
}

TEST_F(RunScreen, UnableToOpenNamesTheFileAndEndsWithFailure) {
  PtySession s = start_nublo({"nodir/in.txt", "out.txt"});
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(1));
  EXPECT_EQ(s.row_text(13), "Unable to open NODIR/IN.TXT");
  EXPECT_EQ(s.cursor(), (ScreenPos{20, 1}));
  EXPECT_FALSE(file_exists("out.txt"));
}

TEST_F(RunScreen, MissingInputIsCreatedEmpty) {
  PtySession s = start_nublo({"new.txt", "out.txt"});
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0));
  EXPECT_EQ(read_file("new.txt"), "");
  EXPECT_EQ(read_file("out.txt"), "\r\n");
  EXPECT_EQ(s.row_text(15), std::string(26, ' ') + "Lines Copied:  0");
}

}  // namespace
}  // namespace nublo::e2e
