// The line editor: every editing key and its byte equivalent, the keys that
// beep or do nothing, and putting typed groups in under the 255-byte limit.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/line_entry.h"

namespace nublo {
namespace {

constexpr EditOutcome go_on = EditOutcome::go_on;
constexpr std::optional<std::size_t> none = std::nullopt;

// One row of the key table: text, index and insert are the entry before the key, the want_ fields
// are the entry after it, and the last three are what apply_key reports. Rows are filled in by
// position, so a new field must go into every row. An index counts bytes from 0, and one equal to
// the text's length means the end.
struct KeyCase {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  std::string text;
  std::size_t index;
  bool insert;
  PcKey key;
  std::string want_text;
  std::size_t want_index;
  bool want_insert;
  // Where the text first changed, or none if the text stayed as it was, even when the cursor
  // moved. Backspace at 2 in "ABC" gives 1, the place of the deleted B.
  std::optional<std::size_t> changed_from;
  bool beep;
  EditOutcome outcome;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of KeyCase.
// Without it, a failing row would be printed as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class EditingKey : public ::testing::TestWithParam<KeyCase> {};

// Compares the whole entry and the whole result for each row, so a key that does its work but also
// disturbs the insert mode or beeps fails as well.
TEST_P(EditingKey, ChangesEntryAsTheTableSays) {
  const KeyCase& c = GetParam();
  LineEntry entry{c.text, c.index, c.insert};
  const EditResult result = apply_key(entry, c.key);
  EXPECT_EQ(entry.entry_text, c.want_text);
  EXPECT_EQ(entry.entry_index, c.want_index);
  EXPECT_EQ(entry.insert_mode, c.want_insert);
  EXPECT_EQ(result.changed_from, c.changed_from);
  EXPECT_EQ(result.beep, c.beep);
  EXPECT_EQ(result.outcome, c.outcome);
}

const PcKey ctrl_c = char_key(3);
const std::string nul_stand_in(1, '\xFE');

// The rows for moving, Ctrl+End and Esc pin that these keys switch insert mode off, while
// Backspace, Del and Tab leave it on; that shows only in rows that start with insert true. Tab
// obeys the mode: at 2 in "ABCDEFGHIJ" it overwrites six bytes up to 8 and leaves IJ, while at 1
// in "AB" with insert on it pushes B to 8. Ctrl+Right leaves the word, then skips separators: from
// 0 in "a1,.-_b" it passes a1 and four separators and stops at 6.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditingKey,
    ::testing::Values(
        // Typed bytes: overwrite, insert, append, byte 0.
        KeyCase{"TypeOverwrites", "ABC", 1, false, char_key('x'), "AxC", 2, false, 1, false, go_on},
        KeyCase{"TypeInserts", "ABC", 1, true, char_key('x'), "AxBC", 2, true, 1, false, go_on},
        KeyCase{"TypeAppendsAtEnd", "AB", 2, false, char_key('x'), "ABx", 3, false, 2, false,
                go_on},
        KeyCase{"TypeNulAs254", "", 0, false, char_key(0), nul_stand_in, 1, false, 0, false, go_on},
        KeyCase{"TypeCtrlBackspace127", "", 0, false, char_key(127), "\x7f", 1, false, 0, false,
                go_on},
        KeyCase{"Enter", "AB", 1, true, char_key(13), "AB", 1, false, none, false,
                EditOutcome::enter},
        // Backspace (byte 8).
        KeyCase{"Backspace", "ABC", 2, true, char_key(8), "AC", 1, true, 1, false, go_on},
        KeyCase{"BackspaceAtZeroDeletesFirst", "ABC", 0, false, char_key(8), "BC", 0, false, 0,
                false, go_on},
        KeyCase{"BackspaceOnEmpty", "", 0, false, char_key(8), "", 0, false, none, false, go_on},
        // Del.
        KeyCase{"Del", "ABC", 1, true, ext_key(scan::del), "AC", 1, true, 1, false, go_on},
        KeyCase{"DelAtEnd", "ABC", 3, false, ext_key(scan::del), "ABC", 3, false, none, false,
                go_on},
        // Left and 29.
        KeyCase{"Left", "ABC", 2, true, ext_key(scan::left), "ABC", 1, false, none, false, go_on},
        KeyCase{"LeftByte29", "ABC", 2, true, char_key(29), "ABC", 1, false, none, false, go_on},
        KeyCase{"LeftAtZero", "ABC", 0, true, ext_key(scan::left), "ABC", 0, false, none, false,
                go_on},
        // Right and 28.
        KeyCase{"Right", "ABC", 1, true, ext_key(scan::right), "ABC", 2, false, none, false, go_on},
        KeyCase{"RightByte28", "ABC", 1, true, char_key(28), "ABC", 2, false, none, false, go_on},
        KeyCase{"RightAtEndAppendsBlank", "AB", 2, true, ext_key(scan::right), "AB ", 3, false, 2,
                false, go_on},
        // Home and 11, End and 14.
        KeyCase{"Home", "ABC", 2, true, ext_key(scan::home), "ABC", 0, false, none, false, go_on},
        KeyCase{"HomeByte11", "ABC", 2, true, char_key(11), "ABC", 0, false, none, false, go_on},
        KeyCase{"End", "ABC", 1, true, ext_key(scan::end), "ABC", 3, false, none, false, go_on},
        KeyCase{"EndByte14", "ABC", 1, true, char_key(14), "ABC", 3, false, none, false, go_on},
        // Ctrl+Left and 2.
        KeyCase{"CtrlLeftFromEnd", "AB CD", 5, true, ext_key(scan::ctrl_left), "AB CD", 3, false,
                none, false, go_on},
        KeyCase{"CtrlLeftFromWordStart", "AB CD", 3, false, char_key(2), "AB CD", 0, false, none,
                false, go_on},
        KeyCase{"CtrlLeftInsideWord", "AB CD", 4, false, char_key(2), "AB CD", 3, false, none,
                false, go_on},
        KeyCase{"CtrlLeftNoWordBefore", "  AB", 2, false, char_key(2), "  AB", 0, false, none,
                false, go_on},
        // Ctrl+Right and 6; bytes other than letters and digits separate words.
        KeyCase{"CtrlRight", "AB CD", 0, true, ext_key(scan::ctrl_right), "AB CD", 3, false, none,
                false, go_on},
        KeyCase{"CtrlRightLastWord", "AB CD", 3, false, char_key(6), "AB CD", 5, false, none, false,
                go_on},
        KeyCase{"CtrlRightOverSeparators", "a1,.-_b", 0, false, char_key(6), "a1,.-_b", 6, false,
                none, false, go_on},
        KeyCase{"CtrlRightHighByteSeparates", "A\xE9Z", 0, false, char_key(6), "A\xE9Z", 2, false,
                none, false, go_on},
        // Ctrl+End and 5.
        KeyCase{"CtrlEnd", "ABCD", 1, true, ext_key(scan::ctrl_end), "A", 1, false, 1, false,
                go_on},
        KeyCase{"CtrlEndByte5", "ABCD", 2, false, char_key(5), "AB", 2, false, 2, false, go_on},
        KeyCase{"CtrlEndAtEnd", "AB", 2, true, char_key(5), "AB", 2, false, none, false, go_on},
        // Esc, 27 and 21.
        KeyCase{"Esc", "ABC", 2, true, char_key(27), "", 0, false, 0, false, go_on},
        KeyCase{"EscByte21", "ABC", 2, true, char_key(21), "", 0, false, 0, false, go_on},
        // Ins and 18.
        KeyCase{"InsOn", "AB", 1, false, ext_key(scan::ins), "AB", 1, true, none, false, go_on},
        KeyCase{"InsOffByte18", "AB", 1, true, char_key(18), "AB", 1, false, none, false, go_on},
        // Tab (byte 9): blanks up to the next multiple of 8.
        KeyCase{"TabAt3", "ABC", 3, false, char_key(9), "ABC     ", 8, false, 3, false, go_on},
        KeyCase{"TabAt8", "ABCDEFGH", 8, false, char_key(9), "ABCDEFGH        ", 16, false, 8,
                false, go_on},
        KeyCase{"TabInserts", "AB", 1, true, char_key(9), "A       B", 8, true, 1, false, go_on},
        KeyCase{"TabOverwrites", "ABCDEFGHIJ", 2, false, char_key(9), "AB      IJ", 8, false, 2,
                false, go_on},
        // Ctrl+T (20), Ctrl+Enter (10).
        KeyCase{"CtrlT", "AB", 1, true, char_key(20), "AB", 1, true, none, false,
                EditOutcome::switch_label_line},
        KeyCase{"CtrlEnterByte10", "AB", 1, true, char_key(10), "AB", 1, false, none, false, go_on},
        // Break keys: to the end of the text, and the entry ends.
        KeyCase{"CtrlC", "AB", 0, false, ctrl_c, "AB", 2, false, none, false,
                EditOutcome::break_key},
        KeyCase{"CtrlBreak", "AB", 1, false, ctrl_break_key, "AB", 2, false, none, false,
                EditOutcome::break_key},
        // Function keys alone do nothing.
        KeyCase{"F1", "AB", 1, true, ext_key(scan::f1), "AB", 1, true, none, false, go_on},
        KeyCase{"F10", "AB", 1, true, ext_key(scan::f10), "AB", 1, true, none, false, go_on},
        KeyCase{"F11", "AB", 1, true, ext_key(scan::f11), "AB", 1, true, none, false, go_on},
        KeyCase{"F12", "AB", 1, true, ext_key(scan::f12), "AB", 1, true, none, false, go_on},
        // The beep row: the byte equivalents 7, 12, 30, 31 and a sample of the
        // keys (all scan codes are checked below).
        KeyCase{"Up", "AB", 1, true, ext_key(scan::up), "AB", 1, true, none, true, go_on},
        KeyCase{"CtrlG", "AB", 1, true, char_key(7), "AB", 1, true, none, true, go_on},
        KeyCase{"CtrlL", "AB", 1, true, char_key(12), "AB", 1, true, none, true, go_on},
        KeyCase{"CtrlCaret", "AB", 1, true, char_key(30), "AB", 1, true, none, true, go_on},
        KeyCase{"CtrlUnderscore", "AB", 1, true, char_key(31), "AB", 1, true, none, true, go_on},
        KeyCase{"Ctrl2", "AB", 1, true, ext_key(scan::ctrl_2), "AB", 1, true, none, true, go_on},
        // Other extended keys: nothing, not even a beep.
        KeyCase{"CtrlPgUp", "AB", 1, true, ext_key(scan::ctrl_page_up), "AB", 1, true, none, false,
                go_on}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The scan codes that only beep, written out from the key list.
std::set<int> beeping_scan_codes() {
  // Single codes that lie outside the runs below. They are plain numbers, so a changed scan
  // constant does not change what is expected here.
  std::set<int> codes{72, 80, 73, 81, 119, 118, 15, 114, 3};
  auto add = [&](int first, int last) {
    for (int c = first; c <= last; ++c) codes.insert(c);
  };
  // Both ends belong to a run: 84 to 113 is 30 codes, ten keys with three shifts each. With the
  // other runs and the nine single codes the set holds 83.
  add(84, 113);   // F1-F10 with Shift, Ctrl, Alt
  add(135, 140);  // F11, F12 with Shift, Ctrl, Alt
  add(16, 25);    // Alt+Q..P
  add(30, 38);    // Alt+A..L
  add(44, 50);    // Alt+Z..M
  add(120, 131);  // Alt+1..0, minus, equals
  return codes;
}

// Goes through codes 1 to 255 without the nine that edit. A code in the beeping set must beep, and
// one in neither set, such as 39, must do nothing at all.
TEST(ExtendedKeys, EveryOtherScanCodeBeepsOrDoesNothingAndLeavesTheEntry) {
  // The loop skips these because they change the entry. A scan code that is given an editing
  // action must be added here, or the checks below fail for it.
  const std::set<int> editing{83, 75, 77, 71, 79, 115, 116, 117, 82};
  const std::set<int> beeping = beeping_scan_codes();
  for (int code = 1; code <= 255; ++code) {
    if (editing.count(code) != 0) continue;
    // A new entry for each code keeps one failure from spreading to the next. With the cursor
    // inside the text and insert mode on, a stray move, deletion or mode switch shows up.
    LineEntry entry{"ABC", 1, true};
    const EditResult result = apply_key(entry, ext_key(static_cast<std::uint8_t>(code)));
    SCOPED_TRACE(code);
    EXPECT_EQ(result.beep, beeping.count(code) != 0);
    EXPECT_EQ(result.outcome, go_on);
    EXPECT_EQ(result.changed_from, none);
    EXPECT_EQ(entry.entry_text, "ABC");
    EXPECT_EQ(entry.entry_index, 1u);
    EXPECT_TRUE(entry.insert_mode);
  }
}

TEST(PutsIn, ExactlyTheTypedCharacterBytes) {
  // The control bytes that count as typed. The other twenty below 32 have rows in the key table
  // above, so moving a byte from one group to the other means changing both places.
  std::set<int> typed{0, 1, 4, 15, 16, 17, 19, 22, 23, 24, 25, 26};
  for (int b = 32; b <= 255; ++b) typed.insert(b);
  for (int b = 0; b <= 255; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(puts_in(char_key(static_cast<std::uint8_t>(b))), typed.count(b) != 0);
    // An extended key is not typed text, whatever its code: 65 is the letter A as a byte, but not
    // as a scan code.
    EXPECT_FALSE(puts_in(ext_key(static_cast<std::uint8_t>(b))));
  }
}

// apply_key puts a typed byte in at once, without a group. At the end of "AB" each byte must add
// exactly one, so the length and the index become 3 and the change starts at 2.
TEST(PutsIn, TypedByteGoesInThroughApplyKeyToo) {
  for (int b : {0, 1, 4, 15, 16, 17, 19, 22, 26, 32, 127, 255}) {
    LineEntry entry{"AB", 2, false};
    const EditResult result = apply_key(entry, char_key(static_cast<std::uint8_t>(b)));
    SCOPED_TRACE(b);
    EXPECT_EQ(entry.entry_text.size(), 3u);
    EXPECT_EQ(entry.entry_index, 3u);
    EXPECT_EQ(result.changed_from, 2u);
  }
}

std::string filled(std::size_t n) { return std::string(n, 'x'); }

// The 255th byte still fits; the next would make 256. A refusal reports no change and leaves both
// the text and the index alone.
TEST(PutIn, RefusesThe256thByteWithABeep) {
  LineEntry entry{filled(254), 254, false};
  EXPECT_EQ(put_in(entry, "a"), (EditResult{go_on, 254, false}));
  const EditResult refused = put_in(entry, "b");
  EXPECT_TRUE(refused.beep);
  EXPECT_EQ(refused.changed_from, none);
  EXPECT_EQ(entry.entry_text, filled(254) + "a");
  EXPECT_EQ(entry.entry_index, 255u);
}

// With insert on, the whole group adds to the length: 250 + 6 = 256 is refused, and none of its
// bytes go in. The same entry then takes five, which make exactly 255.
TEST(PutIn, RefusesAWholeGroupThatWouldPassTheLimit) {
  LineEntry entry{filled(250), 3, true};
  EXPECT_TRUE(put_in(entry, "abcdef").beep);
  EXPECT_EQ(entry.entry_text, filled(250));
  EXPECT_EQ(entry.entry_index, 3u);
  EXPECT_FALSE(put_in(entry, "abcde").beep);
  EXPECT_EQ(entry.entry_text.size(), 255u);
  EXPECT_EQ(entry.entry_text.substr(3, 5), "abcde");
}

// When overwriting, the length afterwards is the larger of the old length and index plus group.
// Five bytes at 250 end at 255 and fit even in a full entry.
TEST(PutIn, OverwriteCountsOnlyTheBytesBeyondTheEnd) {
  LineEntry full{filled(255), 250, false};
  EXPECT_FALSE(put_in(full, "12345").beep);
  EXPECT_EQ(full.entry_text, filled(250) + "12345");
  EXPECT_EQ(full.entry_index, 255u);

  // One place further on, 251 + 5 = 256 passes the limit, so the four bytes that would have fitted
  // are not written either.
  LineEntry near_end{filled(255), 251, false};
  EXPECT_TRUE(put_in(near_end, "12345").beep);
  EXPECT_EQ(near_end.entry_text, filled(255));

  // Two of the seven bytes replace old ones and five extend the text: 248 + 7 = 255.
  LineEntry room{filled(250), 248, false};
  EXPECT_FALSE(put_in(room, "1234567").beep);
  EXPECT_EQ(room.entry_text, filled(248) + "1234567");
}

TEST(PutIn, NulBytesGoInAs254) {
  LineEntry entry{"AB", 1, true};
  // The length must be given: made from the bare literal, the view would end at the zero byte and
  // hold only x.
  put_in(entry, std::string_view("x\0y", 3));
  EXPECT_EQ(entry.entry_text, "Ax\xFEyB");
  EXPECT_EQ(entry.entry_index, 4u);
}

// Blanks made by a key obey the same limit as typed bytes. Tab at 250 aims for 256 and is refused
// whole, not cut to the five blanks that would fit.
TEST(PutIn, TabAndRightBlankFallUnderTheLimit) {
  LineEntry tab{filled(250), 250, false};
  const EditResult tab_result = apply_key(tab, char_key(9));  // six blanks would make 256
  EXPECT_TRUE(tab_result.beep);
  EXPECT_EQ(tab.entry_text, filled(250));
  EXPECT_EQ(tab.entry_index, 250u);

  LineEntry right{filled(255), 255, true};
  const EditResult right_result = apply_key(right, ext_key(scan::right));
  EXPECT_TRUE(right_result.beep);
  EXPECT_EQ(right.entry_text, filled(255));
  // Right switches insert mode off even though its blank is refused, so a refusal undoes only the
  // text change.
  EXPECT_FALSE(right.insert_mode);
}

// The origin matters only for an incoming 254. The refusal goes by the byte as it arrives, not as
// it is stored: a byte 0 is accepted although it ends up as 254 in the text.
TEST(StandardInput, Byte254IsRefusedWithABeep) {
  EXPECT_FALSE(puts_in(char_key(254), KeyOrigin::standard_input));
  EXPECT_TRUE(puts_in(char_key(254), KeyOrigin::keyboard));
  EXPECT_TRUE(puts_in(char_key(0), KeyOrigin::standard_input));

  LineEntry entry{"AB", 2, false};
  const EditResult result = apply_key(entry, char_key(254), KeyOrigin::standard_input);
  EXPECT_TRUE(result.beep);
  EXPECT_EQ(entry.entry_text, "AB");
  EXPECT_EQ(entry.entry_index, 2u);

  // A byte 0 from standard input still goes in as 254.
  apply_key(entry, char_key(0), KeyOrigin::standard_input);
  // The refused 254 left "AB" with the cursor at 2, so the only 254 here comes from the byte 0.
  EXPECT_EQ(entry.entry_text, "AB\xFE");
}

}  // namespace
}  // namespace nublo
