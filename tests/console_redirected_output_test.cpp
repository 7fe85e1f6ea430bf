#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "channels_test_support.h"
#include "console/console.h"
#include "console/redirected_output.h"
#include "console_fakes.h"

namespace nublo {
namespace {

using testing::FakeDisplay;
using testing::FakeKeys;
using testing::TempDir;

// The column redirected standard output counts from the last line end: each
// byte one column, a tab on to one more than a multiple of 8, in console
// texts and in plain bytes alike.
TEST(RedirectedOutputColumn, ATabMovesOnToTheNextTabStop) {
  struct Case {
    const char* text;
    bool plain;
    long column;
  };
  const Case cases[] = {
      {"\t", false, 9},          {"a\t", false, 9},          {"1234567\t", false, 9},
      {"12345678\t", false, 17}, {"123456789\t", false, 17}, {"\t\t", false, 17},
      {"ab\tc", false, 10},      {"x\r\n\t", false, 9},      {"\t", true, 9},
      {"1234567\t", true, 9},    {"12345678\tz", true, 18},  {"ab\r\n\t", true, 9},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const int fd = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
      RedirectedOutput out(fd);
      if (c.plain) {
        out.write_plain(c.text);
      } else {
        out.write_text(c.text);
      }
      EXPECT_EQ(out.column(), c.column)
          << ::testing::PrintToString(std::string(c.text)) << (c.plain ? " plain" : " as text");
    }
    ::close(fd);
  }
}

// The fitting rule reads that column: after nine tabs the next text starts
// in column 73, where 8 bytes still fit and 9 begin a new line.
TEST(RedirectedOutputColumn, TextsAfterTabsFitByTheirTabStops) {
  TempDir dir;
  const int fd = ::open(dir.file("out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    Screen screen(80, 25);
    FakeDisplay display;
    FakeKeys keys;
    RedirectedOutput out(fd);
    ConsoleStreams streams;
    streams.console_out = false;
    Console console(screen, display, keys, streams, &out);
    const std::string tabs(9, '\t');
    console.write_text(tabs);
    console.write_line("12345678");
    console.write_text(tabs);
    console.write_text("123456789");
    console.flush();
  }
  ::close(fd);
  EXPECT_EQ(testing::read_file(dir.file("out")),
            std::string(9, '\t') + "12345678\r\n" + std::string(9, '\t') + "\r\n123456789");
}

}  // namespace
}  // namespace nublo
