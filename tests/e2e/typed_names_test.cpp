// A typed name is the name that was typed: a character code page 437 cannot
// spell is a '?' that refuses the name, as it does on the command line;
// Ctrl+H erases whatever the terminal's erase character; and a run started
// without a controlling terminal (setsid) on a terminal draws its screen
// there and takes the typed names.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string input_prompt = "Input File: ? ";
const std::string output_prompt = "Output File: ? ";

class TypedNames : public E2eTest {
 protected:
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir()))
      names.insert(entry.path().filename().string());
    return names;
  }
};

bool shows_row(const PtySession& s, const std::string& text) {
  for (int row = 1; row <= s.rows(); ++row)
    if (s.row_text(row) == text) return true;
  return false;
}

// `a€b.txt` typed in a UTF-8 locale: the line shows `a?b.txt`, the name is
// refused as the same name on the command line is, and nothing is created.
TEST_F(TypedNames, ACharacterCodePage437LacksIsAQuestionMarkThatRefusesTheName) {
  PtySession s = start_nublo({});
  ASSERT_TRUE(s.wait_for_text(10, 27, input_prompt)) << s.dump();
  s.send(
      "a\xe2\x82\xac"
      "b.txt");
  ASSERT_TRUE(s.wait_for_text(10, 27, input_prompt + "a?b.txt")) << s.dump();
  s.send("\r");
  ASSERT_TRUE(s.wait_for_text(12, 27, output_prompt)) << s.dump();
  s.send("out.txt\r");
  ASSERT_TRUE(s.wait_for([](const PtySession& p) {
    return shows_row(p, "Unable to open a?b.txt");
  })) << s.dump();
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(1));
  EXPECT_EQ(files(), std::set<std::string>{});
}

// `abc`, Ctrl+H, Enter names `ab`, with the erase character ^? (tmux, VTE,
// the Linux console) and with ^H (xterm's default).
TEST_F(TypedNames, CtrlHErasesWhateverTheEraseCharacter) {
  const std::string text = "copied\r\n";
  write_file("in.txt", text);
  for (const unsigned char erase :
       {static_cast<unsigned char>(127), static_cast<unsigned char>(8)}) {
    SCOPED_TRACE("erase character " + std::to_string(erase));
    fs::remove(path("ab"));
    PtyOptions options = nublo_options({"in.txt"});
    options.erase_character = erase;
    PtySession s(options);
    ASSERT_TRUE(s.wait_for_text(12, 27, output_prompt)) << s.dump();
    s.send("abc\x08");
    ASSERT_TRUE(s.wait_for_text(12, 27, output_prompt + "ab")) << s.dump();
    s.send("\r");
    const auto status = s.wait_exit();
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
    EXPECT_EQ(files(), (std::set<std::string>{"ab", "in.txt"}));
    EXPECT_EQ(read_file("ab"), filtered(text));
  }
}

// Started by setsid with a terminal on its standard streams: the screen is
// drawn there, in raw mode (a name typed key by key, no whole line awaited),
// a resize is drawn again without SIGWINCH, and the terminal's settings are
// put back at the end.
TEST_F(TypedNames, WithoutAControllingTerminalTheScreenIsTheStandardStreamsTerminal) {
  const std::string text = "one\r\ntwo\x0c";
  write_file("in.txt", text);
  PtyOptions options = nublo_options({});
  options.no_controlling_terminal = true;
  PtySession s(options);
  ASSERT_TRUE(s.wait_for_text(10, 27, input_prompt)) << s.dump();
  EXPECT_EQ(s.text_at(2, 27, 22), "NUBLO - The Quenthorax");
  s.send("in.t");
  ASSERT_TRUE(s.wait_for_text(10, 27, input_prompt + "in.t")) << "keys not taken one by one\n"
                                                              << s.dump();
  // Narrower, then as wide again: what the narrow terminal lost is drawn again.
  s.resize(40, 25);
  std::this_thread::sleep_for(200ms);
  s.resize(80, 25);
  EXPECT_TRUE(s.wait_for_text(5, 15, "A program to remove EOF and FF from text files")) << s.dump();
  s.send("xt\r");
  ASSERT_TRUE(s.wait_for_text(12, 27, output_prompt)) << s.dump();
  s.send("out.txt\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
  EXPECT_EQ(read_file("out.txt"), filtered(text));
  EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()))
      << describe(s.slave_termios()) << " vs " << describe(s.initial_termios());
}

}  // namespace
}  // namespace nublo::e2e
