// The line editor fed key by key: typed bytes collected into groups that go in
// at 16 bytes, at the end of what came together, or before the key that ends
// them (held back until it is fed); the steps that end an entry; a new start.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/line_editor.h"

namespace nublo {
namespace {

// Feeds each byte as a typed key; the step of the last.
EntryStep type(LineEditor& editor, std::string_view bytes) {
  EntryStep step = EntryStep::goes_on;
  for (const char c : bytes) step = editor.feed(char_key(static_cast<std::uint8_t>(c)));
  return step;
}

TEST(LineEditor, TypedBytesWaitForTheEndOfTheGroup) {
  LineEditor editor;
  type(editor, "ab");
  EXPECT_TRUE(editor.collecting());
  EXPECT_EQ(editor.entry().entry_text, "");
  EXPECT_EQ(editor.last_edit().changed_from, std::nullopt);

  EXPECT_EQ(editor.end_group(), EntryStep::goes_on);
  EXPECT_FALSE(editor.collecting());
  EXPECT_EQ(editor.entry().entry_text, "ab");
  EXPECT_EQ(editor.entry().entry_index, 2u);
  EXPECT_EQ(editor.last_edit().changed_from, 0u);
  EXPECT_EQ(editor.take_held(), std::nullopt);
}

TEST(LineEditor, TheSixteenthTypedByteEndsTheGroup) {
  LineEditor editor;
  type(editor, std::string(typed_group_limit - 1, 'x'));
  EXPECT_TRUE(editor.collecting());
  EXPECT_EQ(editor.entry().entry_text, "");

  type(editor, "y");
  EXPECT_FALSE(editor.collecting());
  EXPECT_EQ(editor.entry().entry_text, std::string(typed_group_limit - 1, 'x') + "y");

  // The next byte begins a group of its own.
  type(editor, "z");
  EXPECT_TRUE(editor.collecting());
  editor.end_group();
  EXPECT_EQ(editor.last_edit().changed_from, typed_group_limit);
}

TEST(LineEditor, KeyAfterAGroupIsHeldUntilFed) {
  LineEditor editor;
  type(editor, "ab");
  EXPECT_EQ(editor.feed(ext_key(scan::left)), EntryStep::goes_on);
  EXPECT_FALSE(editor.collecting());
  EXPECT_EQ(editor.entry().entry_text, "ab");
  EXPECT_EQ(editor.entry().entry_index, 2u);  // the group went in; Left has not acted
  EXPECT_EQ(editor.last_edit().changed_from, 0u);

  EXPECT_EQ(editor.take_held(), ext_key(scan::left));
  EXPECT_EQ(editor.take_held(), std::nullopt);
  editor.feed(ext_key(scan::left));
  EXPECT_EQ(editor.entry().entry_index, 1u);
}

TEST(LineEditor, EnterAfterTypedBytesEndsTheEntryOnceFed) {
  LineEditor editor;
  type(editor, "in.txt");
  EXPECT_EQ(editor.feed(char_key(13)), EntryStep::goes_on);  // puts the group in
  const auto enter = editor.take_held();
  ASSERT_EQ(enter, char_key(13));
  EXPECT_EQ(editor.feed(*enter), EntryStep::ended);
  EXPECT_EQ(editor.result(), "in.txt");
  EXPECT_FALSE(editor.entry().insert_mode);
}

TEST(LineEditor, BreakKeysBreakOffWithThePositionAfterTheText) {
  for (const PcKey key : {char_key(3), ctrl_break_key}) {
    LineEditor editor;
    type(editor, "abc");
    editor.end_group();
    editor.feed(ext_key(scan::home));
    EXPECT_EQ(editor.feed(key), EntryStep::broke_off);
    EXPECT_EQ(editor.entry().entry_index, 3u);
  }
}

TEST(LineEditor, LabelLineKeyGoesOnAndAsksForTheSwitch) {
  LineEditor editor;
  EXPECT_EQ(editor.feed(char_key(20)), EntryStep::goes_on);
  EXPECT_EQ(editor.last_edit().outcome, EditOutcome::switch_label_line);
  type(editor, "a");
  editor.end_group();
  EXPECT_EQ(editor.last_edit().outcome, EditOutcome::go_on);
}

TEST(LineEditor, StandardInputsByte254EndsAGroupAndBeeps) {
  LineEditor editor(KeyOrigin::standard_input);
  type(editor, "a");
  editor.feed(char_key(254));
  EXPECT_EQ(editor.entry().entry_text, "a");
  const auto held = editor.take_held();
  ASSERT_EQ(held, char_key(254));
  editor.feed(*held);
  EXPECT_TRUE(editor.last_edit().beep);
  EXPECT_EQ(editor.entry().entry_text, "a");

  // From the keyboard the same byte is typed.
  LineEditor keyboard;
  type(keyboard, "a\xfe");
  EXPECT_TRUE(keyboard.collecting());
}

TEST(LineEditor, StartBeginsAfreshAndRunningOutGoesToTheEnd) {
  LineEditor editor;
  type(editor, "abc");
  editor.end_group();
  editor.feed(ext_key(scan::home));
  editor.feed(ext_key(scan::ins));
  ASSERT_EQ(editor.entry().entry_index, 0u);
  editor.run_out();
  EXPECT_EQ(editor.entry().entry_index, 3u);

  type(editor, "d");
  editor.feed(ext_key(scan::left));  // ends the group and is held
  editor.start();
  EXPECT_EQ(editor.entry().entry_text, "");
  EXPECT_EQ(editor.entry().entry_index, 0u);
  EXPECT_FALSE(editor.entry().insert_mode);
  EXPECT_FALSE(editor.collecting());
  EXPECT_EQ(editor.take_held(), std::nullopt);
}

}  // namespace
}  // namespace nublo
