// Fuzzes the line editor and its showing: random keys (typed bytes in groups
// as the console collects them, editing keys, extended keys, break keys) on an
// entry shown on an 80x25 or 40x25 screen, one entry after another. After
// every key the entry keeps its bounds, the cursor stands on the cell of the
// editing position, and the cells from the entry's origin show its text.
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
  EntryRun(Screen& screen, KeyOrigin origin) : screen_(screen), origin_(origin) { begin(); }

  // Applies one key, or a group of typed bytes that starts with it. Enter and
  // the break keys end the entry, and the next one begins at the cursor.
  void step(PcKey key, fuzz::ByteReader& in) {
    const std::string before = entry_.entry_text;
    EditResult result;
    if (puts_in(key, origin_)) {
      // Typed bytes that arrive together go in as one group of at most 16.
      std::string group(1, static_cast<char>(key.code));
      while (group.size() < typed_group_limit) {
        const std::optional<PcKey> next = next_key(in);
        if (!next) break;
        if (!puts_in(*next, origin_)) {
          pending_ = next;
          break;
        }
        group += static_cast<char>(next->code);
      }
      result = put_in(entry_, group);
    } else {
      result = apply_key(entry_, key, origin_);
    }
    check_change(before, result);

    switch (result.outcome) {
      case EditOutcome::go_on:
        view_->show(screen_, entry_, result);
        note_shown();
        check_entry();
        check_cursor();
        break;
      case EditOutcome::switch_label_line:
        label_line_on_ = !label_line_on_;
        label_line_touched_ = true;
        if (label_line_on_) {
          draw_label_line(screen_);
        } else {
          blank_label_line(screen_);
        }
        view_->show(screen_, entry_, std::nullopt);
        note_shown();
        check_entry();
        check_cursor();
        break;
      case EditOutcome::break_key:
        entry_.entry_index = entry_.entry_text.size();
        view_->show(screen_, entry_, std::nullopt);
        note_shown();
        check_entry();
        check_cursor();
        begin();
        break;
      case EditOutcome::enter:
        NUBLO_FUZZ_CHECK(!entry_.insert_mode);
        view_->end_with_enter(screen_, entry_);
        note_shown(true);
        check_entry();
        screen_.line_end();
        check_grid();
        begin();
        break;
    }
  }

  std::optional<PcKey> take_pending() {
    std::optional<PcKey> key = pending_;
    pending_.reset();
    return key;
  }

 private:
  // A new entry at the cursor, where the last one (or the start) left it.
  void begin() {
    entry_ = LineEntry{};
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
    const std::string& text = entry_.entry_text;
    longest_shown_ = std::max(longest_shown_, text.size());
    if (!text.empty()) deepest_row_ = std::max(deepest_row_, row_of(text.size() - 1));
    deepest_row_ = std::max(deepest_row_, row_of(to_end ? text.size() : entry_.entry_index));
  }

  void check_grid() const {
    NUBLO_FUZZ_CHECK(screen_.cursor_row() >= 1 && screen_.cursor_row() <= height);
    NUBLO_FUZZ_CHECK(screen_.cursor_column() >= 1 && screen_.cursor_column() <= screen_.width() + 1);
  }

  // A change to the text is always reported, from a position no later than
  // the first byte that changed.
  void check_change(const std::string& before, const EditResult& result) const {
    const std::string& after = entry_.entry_text;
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
    const std::string& text = entry_.entry_text;
    NUBLO_FUZZ_CHECK(text.size() <= max_entry_length);
    NUBLO_FUZZ_CHECK(entry_.entry_index <= text.size());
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
    const Cell cell = cell_of(entry_.entry_index);
    NUBLO_FUZZ_CHECK(screen_.cursor_row() == std::max(cell.row, 1));
    NUBLO_FUZZ_CHECK(screen_.cursor_column() == cell.column);
  }

  Screen& screen_;
  KeyOrigin origin_;
  LineEntry entry_;
  std::optional<EntryView> view_;
  std::optional<PcKey> pending_;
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
    std::optional<PcKey> key = run.take_pending();
    if (!key) key = next_key(in);
    if (!key) break;
    run.step(*key, in);
  }
  return 0;
}
