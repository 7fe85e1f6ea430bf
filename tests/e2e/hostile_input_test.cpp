// Hostile input: names holding every byte value, control sequences, invalid
// UTF-8 and 255 bytes, on the command line and typed; random keys at the
// prompts; random file contents. Nothing crashes or hangs, and the terminal
// receives nothing but what the drawing code sends.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

using namespace std::chrono_literals;

std::string escaped_context(std::string_view raw, std::size_t at) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::size_t from = at > 24 ? at - 24 : 0;
  std::string out;
  for (std::size_t i = from; i < raw.size() && i < at + 24; ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (i == at) out += "<<";
    if (b >= 32 && b < 127 && b != '\\') {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
    }
    if (i == at) out += ">>";
  }
  return out;
}

bool digits_then(std::string_view s, std::size_t& i, char end) {
  const std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == start || i - start > 3 || i >= s.size() || s[i] != end) return false;
  ++i;
  return true;
}

// The length of the drawing sequence that `s` starts with, 0 for none: CUP
// (ESC [ row ; column H), ED 2, SGR 0, the cursor hidden and shown, and the
// cursor shapes DECSCUSR 0, 1 and 3.
std::size_t drawing_sequence_length(std::string_view s) {
  for (const std::string_view fixed :
       {"\x1b[2J", "\x1b[0m", "\x1b[?25l", "\x1b[?25h", "\x1b[0 q", "\x1b[1 q", "\x1b[3 q"}) {
    if (s.starts_with(fixed)) return fixed.size();
  }
  std::size_t i = 2;
  if (s.starts_with("\x1b[") && digits_then(s, i, ';') && digits_then(s, i, 'H')) return i;
  return 0;
}

// The length of the valid UTF-8 character that `s` starts with, 0 when it is
// malformed (overlong, a surrogate, beyond U+10FFFF, cut off) or a C1 control.
std::size_t utf8_character_length(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t length = lead < 0xC2   ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
  if (length == 0 || s.size() < length) return 0;
  char32_t c = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  if (c >= 0x80 && c <= 0x9F) return 0;
  return length;
}

// Everything the program sent to the terminal is valid UTF-8 text without
// control characters, bells, and drawing sequences.
::testing::AssertionResult only_drawing_output(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size();) {
    const auto b = static_cast<unsigned char>(raw[i]);
    std::size_t length = 0;
    const char* what = "";
    if (b == 0x1b) {
      length = drawing_sequence_length(raw.substr(i));
      what = "an escape sequence the drawing code does not send";
    } else if (b == 7 || (b >= 0x20 && b < 0x7F)) {
      length = 1;
    } else if (b < 0x80) {
      what = "a control character";
    } else {
      length = utf8_character_length(raw.substr(i));
      what = "a C1 control or malformed UTF-8";
    }
    if (length == 0) {
      return ::testing::AssertionFailure()
             << what << " at byte " << i << " of " << raw.size() << ": " << escaped_context(raw, i);
    }
    i += length;
  }
  return ::testing::AssertionSuccess();
}

// Ended by itself with one of the program's statuses: no crash, no signal.
::testing::AssertionResult ended_cleanly(const std::optional<ExitStatus>& status) {
  if (!status) return ::testing::AssertionFailure() << "still running";
  if (status->exited && status->code >= 0 && status->code <= 2)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe(*status);
}

class HostileInput : public E2eTest {
 protected:
  // The run in a terminal that echoes nothing, for a test that types while
  // the run ends: a key that arrives once the run has put the terminal back
  // is then only a key nobody reads, and what the terminal received is the
  // run's own output alone.
  PtySession start_unechoed(const std::vector<std::string>& args) const {
    PtyOptions options = nublo_options(args);
    options.echo = false;
    return PtySession(options);
  }

  // Answers whatever the run still asks (a prompt, the wait for a key) with
  // Enter until it ends, typing it again while the run goes on: the wait
  // for a key after an abnormal end throws away what is typed in its first
  // moments.
  std::optional<ExitStatus> finish(PtySession& s) {
    const auto give_up = std::chrono::steady_clock::now() + default_timeout;
    while (!s.wait_exit(80ms) && std::chrono::steady_clock::now() < give_up) s.send("\r");
    return s.exit_status();
  }

  // Checks how a run started by start_unechoed() ended and what it sent:
  // drawing alone, the last of it the cursor shown again.
  void check_run(PtySession& s) {
    EXPECT_TRUE(ended_cleanly(finish(s))) << s.dump();
    EXPECT_TRUE(s.raw_output().ends_with("\x1b[?25h")) << s.dump();
    EXPECT_TRUE(only_drawing_output(s.raw_output()));
  }
};

// Bytes 1 to 255 in names of 15 bytes each, in order.
std::vector<std::string> names_with_every_byte() {
  std::vector<std::string> names;
  for (int first = 1; first <= 255; first += 15) {
    std::string name;
    for (int b = first; b < first + 15 && b <= 255; ++b) name += static_cast<char>(b);
    names.push_back(name);
  }
  return names;
}

TEST_F(HostileInput, EveryByteInANameOnTheCommandLine) {
  write_file("in.txt", "text\r\n");
  for (const std::string& name : names_with_every_byte()) {
    SCOPED_TRACE(::testing::PrintToString(name));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{name, "out.txt"}, std::vector<std::string>{"in.txt", name}}) {
      PtySession s = start_unechoed(args);
      check_run(s);
    }
  }
}

TEST_F(HostileInput, EveryByteTypedAtAPrompt) {
  write_file("in.txt", "text\r\n");
  for (const std::string& name : names_with_every_byte()) {
    SCOPED_TRACE(::testing::PrintToString(name));
    for (const bool output_prompt : {false, true}) {
      PtySession s = start_unechoed(output_prompt ? std::vector<std::string>{"in.txt"}
                                                  : std::vector<std::string>{});
      ASSERT_TRUE(s.wait_for_text(output_prompt ? 12 : 10, 27, output_prompt ? "Output" : "Input"))
          << s.dump();
      s.send(name);
      check_run(s);
    }
  }
}

// Terminal commands in a name are shown as the glyphs of their bytes: ESC
// is the left arrow, 0x9B the cent sign; a BEL in a name only beeps.
TEST_F(HostileInput, ControlSequencesInNamesAreShownNotSent) {
  struct Case {
    std::string name;
    std::string shown;  // after "Input File: " on row 10, in upper case
  };
  const std::vector<Case> cases = {
      {"\x1b[2J", "\u2190[2J"},
      {"\x1b]0;title\x07", "\u2190]0;TITLE"},
      {"\x9b"
       "2J",
       "\u00a2"
       "2J"},
      {"\x1b"
       "c",
       "\u2190C"},
      {"\x9b?25l\x1b[?1049h", "\u00a2?25L\u2190[?1049H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    PtySession s = start_nublo({c.name, "out.txt"});
    EXPECT_TRUE(ended_cleanly(s.wait_exit())) << s.dump();
    EXPECT_EQ(s.row_text(10), std::string(26, ' ') + "Input File: " + c.shown) << s.dump();
    EXPECT_TRUE(only_drawing_output(s.raw_output()));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("typed " + ::testing::PrintToString(c.name));
    PtySession s = start_unechoed({});
    ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
    s.send(c.name);
    check_run(s);
  }
}

// Malformed UTF-8 (a cut-off character, bytes that never occur, an overlong
// form, a surrogate, a code point beyond U+10FFFF) and a C1 control encoded
// in UTF-8, on the command line and typed.
TEST_F(HostileInput, InvalidUtf8InNames) {
  const std::vector<std::string> names = {"a\xc3(",
                                          "\xff\xfe",
                                          "\xc0\xaf",
                                          "\xed\xa0\x80",
                                          "\xf4\x90\x80\x80",
                                          "\xc2\x9b"
                                          "2J",
                                          "\xe2\x82"};
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    PtySession typed = start_unechoed({});
    ASSERT_TRUE(typed.wait_for_text(10, 27, "Input File: ? ")) << typed.dump();
    typed.send(name);
    check_run(typed);
    PtySession given = start_unechoed({name, "out.txt"});
    check_run(given);
  }
}

// A name of 255 bytes is accepted from the command line and at a prompt
// (where the 256th byte only beeps); it resolves to an 8.3 name, and the file
// is created under the name as given. 256 bytes are more than the host
// allows in a file name: the open fails.
TEST_F(HostileInput, NamesOf255Bytes) {
  const std::string longest(255, 'b');
  {
    PtySession s = start_nublo({longest, "out.txt"});
    EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
    EXPECT_TRUE(only_drawing_output(s.raw_output()));
    EXPECT_TRUE(file_exists(longest));
    EXPECT_EQ(read_file("out.txt"), "\r\n");
  }
  {
    PtySession s = start_nublo({std::string(256, 'c'), "out2.txt"});
    EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(1)) << s.dump();
    EXPECT_TRUE(only_drawing_output(s.raw_output()));
    EXPECT_FALSE(file_exists("out2.txt"));
  }
  {
    write_file(std::string(255, 'a'), "typed\x0c");
    PtySession s = start_nublo({});
    ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
    s.send(std::string(250, 'a'));
    // 250 bytes from column 41 end in column 50 of the fourth row below.
    ASSERT_TRUE(s.wait_for_text(13, 50, "a")) << s.dump();
    s.send("aaaaa");
    ASSERT_TRUE(s.wait_for_text(13, 55, "a")) << s.dump();
    EXPECT_EQ(s.bells(), 0);
    s.send("a");
    ASSERT_TRUE(s.wait_for([](const PtySession& p) { return p.bells() == 1; })) << s.dump();
    EXPECT_EQ(s.text_at(13, 56, 1), " ");
    s.send("\r");
    ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
    s.send("out3.txt\r");
    EXPECT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
    EXPECT_EQ(read_file("out3.txt"), filtered("typed\x0c"));
    EXPECT_TRUE(only_drawing_output(s.raw_output()));
  }
}

// Keys a terminal sends, pieces of them and random bytes, in random order
// and random bursts at the prompts: whatever the entry does with them, the run ends
// when Enter answers what it asks, and the terminal is only drawn on.
TEST_F(HostileInput, RandomKeysAtThePrompts) {
  write_file("in.txt", "text\r\n");
  const std::vector<std::string> keys = {
      "\x1b[A",    "\x1b[B",       "\x1b[C",    "\x1b[D",    "\x1b[H",
      "\x1b[F",    "\x1b[1~",      "\x1b[4~",   "\x1b[2~",   "\x1b[3~",
      "\x1b[5~",   "\x1b[6~",      "\x1bOP",    "\x1bOQ",    "\x1b[15~",
      "\x1b[24~",  "\x1b[1;5D",    "\x1b[1;5C", "\x1b[1;2P", "\x1b[1;3A",
      "\x1b[3;5~", "\x1b[Z",       "\x1bx",     "\x1b\x1b",  "\x1b",
      "\x1b[",     "\x1b[1;",      "\x1bO",     "\x1b[[A",   "\x1b[9999999999~",
      "\x7f",      "\x08",         "\t",        "\n",        "\x14",
      "\x12",      "\x05",         "\x15",      "\x02",      "\x06",
      "\x0b",      "\x0e",         "\x1d",      "\x07",      "\x00",
      "\xc3\xa9",  "\xe2\x96\x91", "\xff",      "\x9b",      "\xc3",
      ",",         "\"",           " ",
  };
  std::mt19937 random(8150);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(keys.size()) - 1);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<int> coin(0, 2);
  std::uniform_int_distribution<int> burst(1, 24);
  // A letter, a key's sequence, or any byte but these: a path separator (a
  // name from the root would reach outside the test's directory); Enter and
  // Ctrl+C, which end the entry, so that the stream could go on arriving
  // after the run has put the terminal back, where Ctrl+C, Ctrl+\ and Ctrl+Z
  // are the terminal's signal keys again.
  const auto next_key = [&]() -> std::string {
    switch (coin(random)) {
      case 0:
        return std::string(1, static_cast<char>(letter(random)));
      case 1:
        return keys[static_cast<std::size_t>(pick(random))];
      default: {
        const int b = any_byte(random);
        const bool left_out = b == '/' || b == '\\' || b == 13 || b == 3 || b == 28 || b == 26;
        return std::string(1, static_cast<char>(left_out ? 'x' : b));
      }
    }
  };
  for (int stream = 0; stream < 6; ++stream) {
    SCOPED_TRACE("stream " + std::to_string(stream));
    const bool output_prompt = stream % 2 == 1;
    PtySession s = start_unechoed(output_prompt ? std::vector<std::string>{"in.txt"}
                                                : std::vector<std::string>{});
    ASSERT_TRUE(s.wait_for_text(output_prompt ? 12 : 10, 27, output_prompt ? "Output" : "Input"))
        << s.dump();
    for (int sent = 0; sent < 400;) {
      std::string bytes;
      for (int k = burst(random); k > 0; --k, ++sent) bytes += next_key();
      if (s.exit_status()) break;  // a break key, say, and the key of the wait
      s.send(bytes);
      s.wait_for([](const PtySession&) { return false; }, 3ms);
    }
    check_run(s);
  }
}

// Random bytes as the file's contents: the output is exactly the filtered
// input, and the counters are all the terminal shows of them.
TEST_F(HostileInput, RandomFileContents) {
  std::mt19937 random(4711);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string input(256u << 10, '\0');
  for (char& c : input) c = static_cast<char>(byte(random));
  write_file("in.bin", input);
  PtySession s = start_nublo({"in.bin", "out.bin"});
  EXPECT_EQ(s.wait_exit(60s), ExitStatus::exit_code(0)) << s.dump();
  EXPECT_TRUE(read_file("out.bin") == filtered(input));
  EXPECT_TRUE(only_drawing_output(s.raw_output()));
}

}  // namespace
}  // namespace nublo::e2e
