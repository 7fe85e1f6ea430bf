#include "console/console.h"

#include <algorithm>

#include "base/run_end.h"
#include "base/run_failure.h"
#include "console/key_poll.h"
#include "console/label_line.h"
#include "console/number_text.h"
#include "system/stop.h"

namespace nublo {
namespace {

// Bytes that act instead of being put into a cell when written.
constexpr bool is_control_byte(unsigned char b) {
  return b == 7 || b == 9 || b == 10 || b == 11 || b == 12 || b == 13 || (b >= 28 && b <= 31);
}

bool has_control_byte(std::string_view text) {
  for (const char c : text)
    if (is_control_byte(static_cast<unsigned char>(c))) return true;
  return false;
}

}  // namespace

Console::Console(Screen& screen, Display& display, KeySource& keys, ConsoleStreams streams,
                 RedirectedOutput* redirected)
    : screen_(screen),
      display_(display),
      keys_(keys),
      state_{streams},
      redirected_(streams.console_out ? nullptr : redirected) {
  // Without a redirected target the output goes to the screen whatever the streams said, so
  // console_out is true exactly when redirected_ is null.
  if (!redirected_) state_.console_out = true;
}

void Console::touch() { state_.touched = true; }

void Console::check_stop() { end_run_if_stop_asked(); }

void Console::beep() {
  if (redirected_) {
    redirected_->write_plain("\a");
  } else {
    display_.beep();
  }
}

void Console::clear_screen() {
  touch();
  screen_.clear();
  if (state_.label_line_on) draw_label_line(screen_);
}

void Console::move_cursor(std::int16_t row, std::int16_t column) {
  touch();
  // The label line takes the bottom row out of reach: with a height of 25, row 25 is accepted only
  // while the line is off.
  const int last_row = state_.label_line_on ? screen_.height() - 1 : screen_.height();
  if (row < 1 || row > last_row) throw RunFailure{failure_code::illegal_function_call};
  if (column < 1 || column > screen_.width()) throw RunFailure{failure_code::illegal_function_call};
  screen_.set_cursor(row, column);
}

void Console::move_cursor(std::int16_t row) {
  touch();
  const int last_row = state_.label_line_on ? screen_.height() - 1 : screen_.height();
  if (row < 1 || row > last_row) throw RunFailure{failure_code::illegal_function_call};
  screen_.set_cursor(row, screen_.cursor_column());
}

void Console::write_fitted(std::string_view text) {
  touch();
  if (redirected_) {
    // Counts the cells from the column to the right edge: at width 80 and column 75 there are 6,
    // so 7 bytes start a new line. At column 1 no line end is written, since text wider than the
    // row would gain only an empty line before it.
    const long left = std::max(0L, screen_.width() - redirected_->column() + 1);
    if (static_cast<long>(text.size()) > left && redirected_->column() != 1)
      redirected_->write_line_end();
    redirected_->write_text(text);
    return;
  }
  const int left = screen_.width() - screen_.cursor_column() + 1;
  if (text.size() > static_cast<std::size_t>(left) && screen_.cursor_column() != 1)
    screen_.line_end();
  // Text without control bytes goes to the screen in one call; otherwise each byte is written
  // singly, because it may ring the bell or clear the screen.
  if (!has_control_byte(text)) {
    screen_.put_bytes(text);
    return;
  }
  for (const char c : text) {
    if (screen_.write_byte(static_cast<unsigned char>(c))) beep();
    // A form feed clears the screen, and the label line stays.
    if (c == 12 && state_.label_line_on) draw_label_line(screen_);
  }
}

void Console::write_text(std::string_view text) { write_fitted(text); }

void Console::write_line(std::string_view text) {
  write_fitted(text);
  if (redirected_) {
    redirected_->write_line_end();
  } else {
    screen_.line_end();
  }
}

void Console::write_number(std::int32_t count) { write_fitted(number_text(count).view()); }

void Console::write_number_line(std::int32_t count) { write_line(number_text(count).view()); }

bool Console::poll_has_effect() {
  // Has to cover all that poll_key can do. When input is not the console this is always true,
  // since the poll then reads a key or ends the run.
  return stop_asked() != 0 || display_.frame_due() || !state_.console_in || keys_.key_waiting();
}

std::string Console::poll_key() {
  check_stop();
  display_.refresh(screen_, false);
  if (!state_.console_in) {
    const auto key = keys_.read_key();
    if (!key) {
      // The source may have run out because of a stop, so the stop is checked first and takes
      // precedence over the quiet end.
      check_stop();
      throw QuietEnd{ExitStatus::stopped};
    }
    return std::string(1, static_cast<char>(key->code));
  }
  // An extended key that is not reported is dropped and the next waiting one is tried, so it
  // cannot hide a key typed after it.
  while (keys_.key_waiting()) {
    const auto key = keys_.read_key();
    check_stop();
    if (!key) break;
    if (!key->extended) return std::string(1, static_cast<char>(key->code));
    // The result is two bytes, a zero and then the code; the braces build it from characters, so
    // the zero does not end the string.
    if (poll_reports(*key) && *key != ctrl_break_key)
      return std::string{'\0', static_cast<char>(key->code)};
  }
  return {};
}

void Console::write_plain(std::string_view bytes) {
  if (redirected_) {
    redirected_->write_plain(bytes);
    return;
  }
  put_plain(bytes);
}

void Console::write_device_bytes(std::string_view bytes) { put_plain(bytes); }

void Console::put_plain(std::string_view bytes) {
  touch();
  // Not the console's own line end, which scrolls the region from row H-1 on:
  // these bytes move as on a terminal, and only a line feed on the bottom row
  // scrolls.
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 13) {
      screen_.set_cursor(screen_.cursor_row(), 1);
    } else if (byte == 10) {
      screen_.plain_line_feed();
    } else if (byte == 7) {
      display_.beep();
    } else {
      // A full row goes on at column 1 of the next row.
      if (screen_.cursor_column() > screen_.width()) {
        screen_.set_cursor(screen_.cursor_row(), 1);
        screen_.plain_line_feed();
      }
      screen_.put_byte(byte);
    }
  }
}

bool Console::wait_for_key() {
  // Buffered output and the last screen changes go out before the wait, so that a prompt is
  // visible while the key is awaited.
  flush();
  display_.refresh(screen_, true);
  const auto key = keys_.read_key();
  check_stop();
  return key.has_value();
}

void Console::flush() {
  if (redirected_) redirected_->flush();
}

void Console::restore_console() {
  flush();
  // An untouched console leaves the terminal alone, but redirected output has been flushed by then
  // in either case.
  if (!state_.touched) return;
  if (state_.label_line_on) {
    screen_.fill_row(screen_.height(), Screen::blank);
    state_.label_line_on = false;
  }
  screen_.set_cursor_shown(true);
  display_.finish(screen_);
}

}  // namespace nublo
