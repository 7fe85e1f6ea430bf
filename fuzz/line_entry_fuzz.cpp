// Fuzzes the line editor and its showing: random keys (typed bytes, which the
// editor collects into groups, editing keys, extended keys, break keys) fed to
// the editor the console uses, on an entry shown on an 80x25 or 40x25 screen,
// one entry after another; every key counts as having come together with the
// one before. After every change the entry keeps its bounds, the cursor
// stands on the cell of the editing position, and the cells from the entry's
// origin show its text; a key held back after a group is never a typed byte.
//
// Input: a byte for the start row and the width, a byte for the start column,
// a byte whose lowest bit makes the keys come from standard input; then keys:
// 0 and a scan code is an extended key, 254 is Ctrl+Break, 255 and a byte is
// that byte as a character key, any other byte is its character key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "console/entry_view.h"
#include "console/label_line.h"
#include "console/line_editor.h"
#include "console/line_entry.h"
#include "console/pc_key.h"
#include "console/screen.h"
#include "fuzz_support.h"

namespace nublo {
namespace {

constexpr int height = 25;
// What the screen holds before any entry, so that cells left unblanked show.
constexpr std::uint8_t background = '.';

std::optional<PcKey> next_key(fuzz::ByteReader& in) {
  if (in.empty()) return std::nullopt;
  const std::uint8_t b = in.byte();
  if (b == 0) return ext_key(in.byte());
  if (b == 254) return ctrl_break_key;
  if (b == 255) return char_key(in.byte());
  return char_key(b);
}

class EntryRun {
 public:
  EntryRun(Screen& screen, KeyOrigin origin) : screen_(screen), origin_(origin), editor_(origin) {
    begin();
  }

  // Feeds one key, and while a group of typed bytes is being collected the
  // keys that follow it. Enter and the break keys end the entry, and the next
  // one begins at the cursor.
  void step(PcKey key, fuzz::ByteReader& in) {
    const std::string before = entry().entry_text;
    EntryStep step = editor_.feed(key);
    while (editor_.collecting()) {
      const std::optional<PcKey> next = next_key(in);
      step = next ? editor_.feed(*next) : editor_.end_group();
    }
    const EditResult& result = editor_.last_edit();
    check_change(before, result);

    switch (step) {
      case EntryStep::goes_on:
        if (result.outcome == EditOutcome::switch_label_line) {
          switch_label_line();
          view_->show(screen_, entry(), std::nullopt);
        } else {
          view_->show(screen_, entry(), result);
        }
        note_shown();
        check_entry();
        check_cursor();
        break;
      case EntryStep::broke_off:
        // A break leaves the editing position after the text.
        NUBLO_FUZZ_CHECK(entry().entry_index == entry().entry_text.size());
        view_->show(screen_, entry(), std::nullopt);
        note_shown();
        check_entry();
        check_cursor();
        begin();
        break;
      case EntryStep::ended:
        NUBLO_FUZZ_CHECK(!entry().insert_mode);
        view_->end_with_enter(screen_, entry());
        note_shown(true);
        check_entry();
        screen_.line_end();
        check_grid();
        begin();
        break;
    }
  }

  // The key held back after a group: one that does not go in as typed.
  std::optional<PcKey> take_held() {
    const std::optional<PcKey> key = editor_.take_held();
    if (key) NUBLO_FUZZ_CHECK(!puts_in(*key, origin_));
    return key;
  }

 private:
  const LineEntry& entry() const { return editor_.entry(); }

  void switch_label_line() {
    label_line_on_ = !label_line_on_;
    label_line_touched_ = true;
    if (label_line_on_) {
      draw_label_line(screen_);
    } else {
      blank_label_line(screen_);
    }
  }

  // A new entry at the cursor, where the last one (or the start) left it.
  void begin() {
    editor_.start();
    view_.emplace(screen_);
    origin_column_ = screen_.cursor_column();
    began_on_bottom_ = screen_.cursor_row() == height;
    label_line_touched_ = false;
    longest_shown_ = 0;
    deepest_row_ = 0;
    check_grid();
  }

  // After a showing: the longest text shown, and the deepest row reached by
  // the text or the cursor (Enter also takes the cursor to the text's end).
  void note_shown(bool to_end = false) {
    const std::string& text = entry().entry_text;
    longest_shown_ = std::max(longest_shown_, text.size());
    if (!text.empty()) deepest_row_ = std::max(deepest_row_, row_of(text.size() - 1));
    deepest_row_ = std::max(deepest_row_, row_of(to_end ? text.size() : entry().entry_index));
  }

  void check_grid() const {
    NUBLO_FUZZ_CHECK(screen_.cursor_row() >= 1 && screen_.cursor_row() <= height);
    NUBLO_FUZZ_CHECK(screen_.cursor_column() >= 1 &&
                     screen_.cursor_column() <= screen_.width() + 1);
  }

  // A change to the text is always reported, from a position no later than
  // the first byte that changed; no key or group adds more than a group's
  // bytes.
  void check_change(const std::string& before, const EditResult& result) const {
    const std::string& after = entry().entry_text;
    NUBLO_FUZZ_CHECK(after.size() <= before.size() + typed_group_limit);
    if (before == after) return;
    const auto differ = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
    const auto first = static_cast<std::size_t>(differ.first - before.begin());
    NUBLO_FUZZ_CHECK(result.changed_from.has_value());
    NUBLO_FUZZ_CHECK(*result.changed_from <= first);
  }

  struct Cell {
    int row;
    int column;
  };

  // The row of a position, counted from the entry's first row.
  std::size_t row_of(std::size_t position) const {
    return (static_cast<std::size_t>(origin_column_ - 1) + position) /
           static_cast<std::size_t>(screen_.width());
  }

  // Where a position of the entry stands: the rows follow one another from
  // the origin's row, which goes up as the region scrolls. An entry that
  // began on the bottom row, which never scrolls, goes on on the region's
  // last rows: as many as the deepest row it has reached.
  Cell cell_of(std::size_t position) const {
    const auto width = static_cast<std::size_t>(screen_.width());
    const std::size_t offset = static_cast<std::size_t>(origin_column_ - 1) + position;
    const std::size_t index = offset / width;
    const int column = static_cast<int>(offset % width) + 1;
    if (!began_on_bottom_ || index == 0) {
      return {view_->origin_row() + static_cast<int>(index), column};
    }
    return {height - static_cast<int>(deepest_row_) + static_cast<int>(index) - 1, column};
  }

  void check_entry() const {
    check_grid();
    const std::string& text = entry().entry_text;
    NUBLO_FUZZ_CHECK(text.size() <= max_entry_length);
    NUBLO_FUZZ_CHECK(entry().entry_index <= text.size());
    NUBLO_FUZZ_CHECK(text.find('\0') == std::string::npos);
    NUBLO_FUZZ_CHECK(view_->origin_column() == origin_column_);

    // The text from its origin, and blanks where it stood before it got
    // shorter; rows scrolled off the top are not on the screen, and the
    // label line may have covered the bottom row.
    const std::size_t shown = std::max(text.size(), longest_shown_);
    for (std::size_t p = 0; p < shown; ++p) {
      const Cell cell = cell_of(p);
      if (cell.row < 1) continue;
      NUBLO_FUZZ_CHECK(cell.row <= height);
      if (cell.row == height && label_line_touched_) continue;
      const auto expected = p < text.size() ? static_cast<std::uint8_t>(text[p]) : Screen::blank;
      NUBLO_FUZZ_CHECK(screen_.cell(cell.row, cell.column) == expected);
    }
  }

  // The cursor on the cell of the editing position (on row 1 when that has
  // scrolled off the top).
  void check_cursor() const {
    const Cell cell = cell_of(entry().entry_index);
    NUBLO_FUZZ_CHECK(screen_.cursor_row() == std::max(cell.row, 1));
    NUBLO_FUZZ_CHECK(screen_.cursor_column() == cell.column);
  }

  Screen& screen_;
  KeyOrigin origin_;
  LineEditor editor_;
  std::optional<EntryView> view_;
  int origin_column_ = 1;
  bool began_on_bottom_ = false;
  bool label_line_on_ = false;
  bool label_line_touched_ = false;
  std::size_t longest_shown_ = 0;
  std::size_t deepest_row_ = 0;
};

}  // namespace
}  // namespace nublo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nublo;
  fuzz::ByteReader in(data, size);
  const std::uint8_t place = in.byte();
  const int width = (place / height) % 2 == 0 ? 80 : 40;
  const int row = place % height + 1;
  const int column = in.byte() % (width + 1) + 1;
  const KeyOrigin origin = in.byte() % 2 == 0 ? KeyOrigin::keyboard : KeyOrigin::standard_input;

  Screen screen(width, height);
  for (int r = 1; r <= height; ++r) screen.fill_row(r, background);
  screen.set_cursor(row, column);

  EntryRun run(screen, origin);
  while (true) {
    std::optional<PcKey> key = run.take_held();
    if (!key) key = next_key(in);
    if (!key) break;
    run.step(*key, in);
  }
  return 0;
}
