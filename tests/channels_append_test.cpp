// Appending text: where the text starts in an existing file, the bytes that
// writes put there, the output buffer, a full disk, and closing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "channels/channel_table.h"
#include "channels_test_support.h"

namespace nublo {
namespace {

using testing::failure_of;
using testing::FileSizeLimit;
using testing::letters;
using testing::TempDir;

// The string is taken by value, and marks replace letters instead of being inserted, so the length
// and all other offsets stay as they were. Each offset must lie inside the string.
std::string with_marks(std::string s, std::initializer_list<std::size_t> offsets) {
  for (const std::size_t offset : offsets) s[offset] = '\x1a';
  return s;
}

// Both before and after are whole file contents, so a case also shows which old bytes survive
// behind the new text.
struct AppendCase {
  const char* what;
  std::optional<std::string> before;  // nullopt: the file is missing
  std::vector<std::string> lines;     // each written with write_line
  std::string after;
};

// New text overwrites in place and does not cut the file. With 300 bytes the window starts at 300
// - 128 = 172, so of marks at 100 and 250 the one at 250 counts: "XY\r\n" covers 250 to 253 and
// the old bytes from 254 on remain. A mark at 171 lies one byte too early, and the text goes to
// offset 300.
TEST(AppendTest, TextStartsAtTheFirstMarkOfTheLast128BytesElseAtTheEnd) {
  const std::string f300 = letters(300);
  const AppendCase cases[] = {
      {"missing file", std::nullopt, {"A"}, "A\r\n"},
      {"empty file", "", {"A"}, "A\r\n"},
      {"five letters and a mark", "abcde\x1a", {"A"}, "abcdeA\r\n"},
      {"no mark", "abc", {"d"}, "abcd\r\n"},
      {"marks at 100 and 250 of 300",
       with_marks(f300, {100, 250}),
       {"XY"},
       with_marks(f300, {100}).substr(0, 250) + "XY\r\n" + f300.substr(254)},
      {"mark only before the window",
       with_marks(f300, {171}),
       {"Z"},
       with_marks(f300, {171}) + "Z\r\n"},
      {"mark at the window's first byte",
       with_marks(f300, {172}),
       {"Z"},
       f300.substr(0, 172) + "Z\r\n" + f300.substr(175)},
      {"mark at offset 0 of a short file",
       "\x1a"
       "bc",
       {""},
       "\r\nc"},
      {"20 trailing marks, only a line end",
       "text" + std::string(20, '\x1a'),
       {""},
       "text\r\n" + std::string(18, '\x1a')},
      {"every byte is data",
       "",
       {std::string("\x0c\x1a\r\x00\xff", 5)},
       std::string("\x0c\x1a\r\x00\xff\r\n", 7)},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("out.txt");
    if (c.before) testing::write_file(path, *c.before);
    ChannelTable table;
    table.open_append(path, 2);
    for (const std::string& line : c.lines) table.write_line(2, line);
    // These short texts still wait in the output buffer, so the file is complete only after the
    // close.
    table.close_all();
    EXPECT_EQ(testing::read_file(path), c.after);
  }
}

TEST(AppendTest, LongTextsGoOutWhole512BytesAtATimeWithoutAddedLineEnds) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  const std::string text = letters(1300);
  ChannelTable table;
  table.open_append(path, 2);
  // Of these 600 bytes 512 go out at once and 88 wait. The 700 single bytes that follow bring the
  // total to 1300: another 512 go out on the way, and the last 276 wait for the close.
  table.write_text(2, text.substr(0, 600));
  EXPECT_EQ(testing::read_file(path), text.substr(0, 512));
  for (const char byte : text.substr(600)) table.write_text(2, std::string(1, byte));
  EXPECT_EQ(testing::read_file(path), text.substr(0, 1024));
  table.write_text(2, "");
  table.close_all();
  EXPECT_EQ(testing::read_file(path), text);
  EXPECT_FALSE(table.any_open());
}

TEST(AppendTest, DestroyingTheTableWritesOutWhatWaits) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  {
    // The inner scope ends the table before the file is read, with no close_all.
    ChannelTable table;
    table.open_append(path, 2);
    table.write_line(2, "kept");
  }
  EXPECT_EQ(testing::read_file(path), "kept\r\n");
}

TEST(AppendTest, FailuresOfOpensAndWrites) {
  TempDir dir;
  testing::write_file(dir.file("in.txt"), "abc");
  ChannelTable table;
  EXPECT_EQ(failure_of([&] { table.open_append("", 0); }), 52);
  EXPECT_EQ(failure_of([&] { table.open_bytes("", 1); }), 52);
  for (const std::int16_t number : {0, 256, -1}) {
    EXPECT_EQ(failure_of([&] { table.open_append(dir.file("out.txt"), number); }), 52);
    EXPECT_EQ(failure_of([&] { table.write_text(number, "x"); }), 52);
  }
  // A bad channel number is refused before the file is created.
  EXPECT_FALSE(testing::file_exists(dir.file("out.txt")));
  table.open_bytes(dir.file("in.txt"), 1);
  EXPECT_EQ(failure_of([&] { table.open_append(dir.file("out.txt"), 1); }), 55);
  EXPECT_EQ(failure_of([&] { table.open_bytes(dir.file("in.txt"), 1); }), 55);
  EXPECT_EQ(failure_of([&] { table.write_text(2, "x"); }), 52);
  EXPECT_EQ(failure_of([&] { table.write_text(1, "x"); }), 54);
  // An empty line still has its line end to write, so it fails on a reading channel, while an
  // empty write_text has nothing to write and succeeds.
  EXPECT_EQ(failure_of([&] { table.write_line(1, ""); }), 54);
  EXPECT_EQ(failure_of([&] { table.write_text(1, ""); }), 0);
  table.close_all();
  EXPECT_EQ(testing::read_file(dir.file("in.txt")), "abc");
}

// One name goes through a directory that does not exist, the other through a plain file used as a
// directory; both give 76.
TEST(AppendTest, AMissingDirectoryIsPathNotFoundAndCreatesNothing) {
  TempDir dir;
  testing::write_file(dir.file("plain"), "");
  for (const std::string& name : {dir.file("nodir/x.txt"), dir.file("plain/x.txt")}) {
    ChannelTable table;
    EXPECT_EQ(failure_of([&] { table.open_bytes(name, 1); }), 76) << name;
    EXPECT_EQ(failure_of([&] { table.open_append(name, 2); }), 76) << name;
    EXPECT_FALSE(table.any_open());
  }
  EXPECT_FALSE(testing::file_exists(dir.file("nodir")));
}

TEST(AppendTest, CloseAllWithNothingOpenDoesNothing) {
  ChannelTable table;
  table.close_all();
  EXPECT_FALSE(table.any_open());
}

TEST(AppendTest, AFullDiskClosesTheChannelAndKeepsWhatFitted) {
  TempDir dir;
  const std::string text = letters(2000);
  const std::string path = dir.file("full.txt");
  ChannelTable table;
  table.open_append(path, 2);
  std::size_t taken = 0;
  std::uint16_t failure = 0;
  {
    FileSizeLimit limit(1000);
    // Single bytes pin down the failing put. The increment also runs after the failure, so taken
    // counts the failing byte. The first 512 bytes fit, and of the second 512 only 1000 - 512 =
    // 488 do.
    for (; taken < text.size() && failure == 0; ++taken) {
      failure = failure_of([&] { table.write_text(2, text.substr(taken, 1)); });
    }
  }
  EXPECT_EQ(failure, 61);
  EXPECT_EQ(taken, 1025u);  // the second write-out, at the 1025th byte, met the limit
  EXPECT_FALSE(table.any_open());
  EXPECT_EQ(failure_of([&] { table.write_text(2, "x"); }), 52);
  EXPECT_EQ(testing::read_file(path), text.substr(0, 1000));
}

TEST(AppendTest, AFullDiskAtCloseClosesThatChannelAndLeavesTheRestOpen) {
  TempDir dir;
  const std::string text = letters(700);
  ChannelTable table;
  table.open_append(dir.file("a.txt"), 2);
  table.open_append(dir.file("b.txt"), 3);
  table.write_text(3, "later");
  std::uint16_t failure = 0;
  {
    FileSizeLimit limit(600);
    // This write succeeds: 512 bytes go out below the limit and 188 wait. At the close only 88 of
    // those fit, which makes 600.
    table.write_text(2, text);
    failure = failure_of([&] { table.close_all(); });
  }
  EXPECT_EQ(failure, 61);
  EXPECT_EQ(testing::read_file(dir.file("a.txt")), text.substr(0, 600));
  EXPECT_EQ(failure_of([&] { table.write_text(2, "x"); }), 52);
  ASSERT_TRUE(table.any_open());
  // Channel 3 still holds "later" from before the failed close, so the new byte joins it and a
  // second close_all writes both.
  table.write_text(3, "!");
  table.close_all();
  EXPECT_EQ(testing::read_file(dir.file("b.txt")), "later!");
  EXPECT_FALSE(table.any_open());
}

}  // namespace
}  // namespace nublo
