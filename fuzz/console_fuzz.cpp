// Fuzzes the console's screen operations on a screen of 80 or 40 columns by
// 25, 43 or 50 rows: random writes of any bytes, cursor moves to any row and
// column, clearing, plain output and short line entries. After every
// operation the cursor is on the grid and hidden; a move lands exactly where
// it was sent or fails with 5 and leaves the cursor; a write that fits puts
// its bytes where the fitting rules say.
//
// Input: a byte choosing the screen size, then operations, each an opcode
// byte and its arguments (see run_operation).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "base/run_failure.h"
#include "console/console.h"
#include "console_fakes.h"
#include "fuzz_support.h"

namespace nublo {
namespace {

bool has_control_byte(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31)) return true;
  }
  return false;
}

// The number format, built here on its own: sign or blank, digits, blank.
std::string expected_number(std::int32_t count) {
  const auto magnitude =
      count < 0 ? -static_cast<std::int64_t>(count) : static_cast<std::int64_t>(count);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  return std::string(1, count < 0 ? '-' : ' ') + std::string(digits, end) + ' ';
}

class ConsoleRun {
 public:
  ConsoleRun(int width, int height)
      : screen_(width, height), console_(screen_, display_, keys_, ConsoleStreams{}, nullptr) {}

  void run_operation(fuzz::ByteReader& in) {
    switch (in.byte() % 10) {
      case 0:
        clear_screen();
        break;
      case 1: {  // small numbers: the edges of the screen and just past them
        const auto row = static_cast<std::int8_t>(in.byte());
        const auto column = static_cast<std::int8_t>(in.byte());
        move_cursor(row, column);
        break;
      }
      case 2: {
        const std::int16_t row = in.int16();
        const std::int16_t column = in.int16();
        move_cursor(row, column);
        break;
      }
      case 3:
        move_cursor_row(static_cast<std::int8_t>(in.byte()));
        break;
      case 4:
        write(in.bytes(in.byte()), false);
        break;
      case 5:
        write(in.bytes(in.byte()), true);
        break;
      case 6:
        write_number(in.int32(), false);
        break;
      case 7:
        write_number(in.int32(), true);
        break;
      case 8:
        console_.write_plain(in.bytes(in.byte()));
        break;
      case 9:
        input_line(in);
        break;
    }
    check_cursor();
  }

 private:
  int width() const { return screen_.width(); }
  int height() const { return screen_.height(); }
  int last_row() const { return console_.state().label_line_on ? height() - 1 : height(); }

  void check_cursor() const {
    NUBLO_FUZZ_CHECK(screen_.cursor_row() >= 1 && screen_.cursor_row() <= height());
    NUBLO_FUZZ_CHECK(screen_.cursor_column() >= 1 && screen_.cursor_column() <= width() + 1);
    // Shown only while line entry waits for a key.
    NUBLO_FUZZ_CHECK(!screen_.cursor_shown());
  }

  void clear_screen() {
    console_.clear_screen();
    NUBLO_FUZZ_CHECK(screen_.cursor_row() == 1 && screen_.cursor_column() == 1);
    const std::string blanks(static_cast<std::size_t>(width()), ' ');
    for (int r = 1; r < height(); ++r) NUBLO_FUZZ_CHECK(screen_.row_text(r) == blanks);
    if (console_.state().label_line_on) {
      NUBLO_FUZZ_CHECK(screen_.row_text(height()).substr(0, 2) == "1 ");
    } else {
      NUBLO_FUZZ_CHECK(screen_.row_text(height()) == blanks);
    }
  }

  void move_cursor(int row, int column) {
    const int was_row = screen_.cursor_row();
    const int was_column = screen_.cursor_column();
    const bool legal = row >= 1 && row <= last_row() && column >= 1 && column <= width();
    try {
      console_.move_cursor(static_cast<std::int16_t>(row), static_cast<std::int16_t>(column));
      NUBLO_FUZZ_CHECK(legal);
      NUBLO_FUZZ_CHECK(screen_.cursor_row() == row && screen_.cursor_column() == column);
    } catch (const RunFailure& failure) {
      NUBLO_FUZZ_CHECK(!legal);
      NUBLO_FUZZ_CHECK(failure.code == failure_code::illegal_function_call);
      NUBLO_FUZZ_CHECK(screen_.cursor_row() == was_row && screen_.cursor_column() == was_column);
    }
  }

  void move_cursor_row(int row) {
    const int was_row = screen_.cursor_row();
    const int column = screen_.cursor_column();
    const bool legal = row >= 1 && row <= last_row();
    try {
      console_.move_cursor(static_cast<std::int16_t>(row));
      NUBLO_FUZZ_CHECK(legal);
      NUBLO_FUZZ_CHECK(screen_.cursor_row() == row);
    } catch (const RunFailure& failure) {
      NUBLO_FUZZ_CHECK(!legal);
      NUBLO_FUZZ_CHECK(failure.code == failure_code::illegal_function_call);
      NUBLO_FUZZ_CHECK(screen_.cursor_row() == was_row);
    }
    NUBLO_FUZZ_CHECK(screen_.cursor_column() == column);
  }

  // The row a line end goes to: the next one, or the region's last row once
  // the region has scrolled.
  int row_after_line_end(int row) const { return row <= height() - 2 ? row + 1 : height() - 1; }

  // A text without control bytes of at most one row: it stays on the
  // cursor's row when it fits there, and otherwise starts a new row (unless
  // the cursor already is in column 1).
  void write(std::string_view text, bool line) {
    const int row = screen_.cursor_row();
    const int column = screen_.cursor_column();
    if (line) {
      console_.write_line(text);
    } else {
      console_.write_text(text);
    }
    if (has_control_byte(text) || text.size() > static_cast<std::size_t>(width())) return;
    const auto room = static_cast<std::size_t>(width() - column + 1);
    const bool fits = text.size() <= room || column == 1;
    const int text_row = fits ? row : row_after_line_end(row);
    const int text_column = fits ? column : 1;
    const int end_column = text_column + static_cast<int>(text.size());
    if (line) {
      NUBLO_FUZZ_CHECK(screen_.cursor_row() == row_after_line_end(text_row));
      NUBLO_FUZZ_CHECK(screen_.cursor_column() == 1);
      // A line end from the region's last rows scrolls the text up one row.
      if (text_row > height() - 2) return;
    } else {
      NUBLO_FUZZ_CHECK(screen_.cursor_row() == text_row && screen_.cursor_column() == end_column);
    }
    NUBLO_FUZZ_CHECK(screen_.row_text(text_row).substr(static_cast<std::size_t>(text_column - 1),
                                                       text.size()) == text);
  }

  void write_number(std::int32_t count, bool line) {
    const std::string text = expected_number(count);
    const int row = screen_.cursor_row();
    const int column = screen_.cursor_column();
    if (line) {
      console_.write_number_line(count);
    } else {
      console_.write_number(count);
    }
    if (line) return;  // where a line end leaves the cursor is write's check
    const auto room = static_cast<std::size_t>(width() - column + 1);
    const bool fits = text.size() <= room || column == 1;
    const int text_row = fits ? row : row_after_line_end(row);
    const int text_column = fits ? column : 1;
    NUBLO_FUZZ_CHECK(screen_.cursor_row() == text_row);
    NUBLO_FUZZ_CHECK(screen_.cursor_column() == text_column + static_cast<int>(text.size()));
    NUBLO_FUZZ_CHECK(screen_.row_text(text_row).substr(static_cast<std::size_t>(text_column - 1),
                                                       text.size()) == text);
  }

  // A prompt and a few keys (0 and a scan code for an extended key, 254 for
  // Ctrl+Break, 255 and a byte for that byte, any other byte as itself). The
  // entry ends with Enter, a break key, or failure 62 when the keys run out.
  void input_line(fuzz::ByteReader& in) {
    const std::string_view prompt = in.bytes(in.byte() % 32);
    const int key_count = in.byte() % 64;
    keys_.queue.clear();
    for (int i = 0; i < key_count && !in.empty(); ++i) {
      const std::uint8_t b = in.byte();
      if (b == 0) {
        keys_.queue.push_back(ext_key(in.byte()));
      } else if (b == 254) {
        keys_.queue.push_back(ctrl_break_key);
      } else {
        keys_.queue.push_back(char_key(b == 255 ? in.byte() : b));
      }
    }
    try {
      const std::string value = console_.input_line(prompt);
      NUBLO_FUZZ_CHECK(value.size() <= 255);
    } catch (const RunFailure& failure) {
      NUBLO_FUZZ_CHECK(failure.code == failure_code::input_past_end);
      NUBLO_FUZZ_CHECK(keys_.queue.empty());
    } catch (const BreakRun&) {
    }
    keys_.queue.clear();
  }

  Screen screen_;
  testing::FakeDisplay display_;
  testing::FakeKeys keys_;
  Console console_;
};

}  // namespace
}  // namespace nublo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nublo;
  fuzz::ByteReader in(data, size);
  const std::uint8_t shape = in.byte();
  static constexpr int heights[] = {25, 43, 50};
  ConsoleRun run(shape % 2 == 0 ? 80 : 40, heights[(shape / 2) % 3]);
  while (!in.empty()) run.run_operation(in);
  return 0;
}
