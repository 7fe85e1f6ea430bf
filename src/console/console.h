// Console: the operations through which the run uses the text screen and the
// keyboard: clearing, cursor moves, writes with fitting, line entry, the key
// poll, the plain output of run control, and handing the screen back. It
// follows console_in and console_out when standard input or output is not
// the console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/display.h"
#include "console/redirected_output.h"
#include "console/screen.h"
#include "system/start_checks.h"

namespace nublo {

// What the console keeps while the run uses it: which standard streams are
// the console, and its own state.
struct ConsoleState : ConsoleStreams {
  bool label_line_on = false;
  bool touched = false;  // a console operation has touched the screen
};

class Console {
 public:
  // `redirected` receives the output when console_out is false. A stop
  // (system/stop.h) ends the run at the next key poll or key wait.
  Console(Screen& screen, Display& display, KeySource& keys, ConsoleStreams streams,
          RedirectedOutput* redirected);

  void clear_screen();
  void move_cursor(std::int16_t row, std::int16_t column);
  void move_cursor(std::int16_t row);
  void write_text(std::string_view text);
  void write_line(std::string_view text);
  void write_number(std::int32_t count);
  void write_number_line(std::int32_t count);
  std::string input_line(std::string_view prompt);
  std::string poll_key();
  // Whether poll_key() would now do more than return nothing: draw a frame,
  // take a key, or end the run for a signal. Costs flag tests.
  bool poll_has_effect();
  // Before the copy: the keys typed ahead are looked for, so that the first
  // poll sees them.
  void begin_copy() { keys_.check_now(); }
  void restore_console();

  // Plain bytes at the cursor for run control: CR to column 1, LF to the next
  // row, and only on the bottom row a scroll of the whole screen; a full row
  // goes on in the next. Into standard output when it is redirected.
  void write_plain(std::string_view bytes);
  // The bytes of an output channel that is the console device (the
  // terminal the run draws on): plain bytes at the cursor on the screen, as
  // write_plain() puts them, also when standard output is redirected.
  void write_device_bytes(std::string_view bytes);
  void discard_typeahead() { keys_.discard_typeahead(); }
  // Waits for one key, which is not shown; false when no key can come.
  bool wait_for_key();
  // Hands buffered redirected output to the system.
  void flush();
  // The run is ending: a key during a wait for room on redirected output
  // only starts the drain.
  void drain_on_key_or_stop() {
    if (redirected_) redirected_->drain_on_key_or_stop();
  }

  const ConsoleState& state() const { return state_; }
  Screen& screen() { return screen_; }

 private:
  void touch();
  void write_fitted(std::string_view text);
  void beep();
  void check_stop();
  void write_prompt(std::string_view prompt);
  // One entry from the prompt to Enter; the entered text.
  std::string edit_entry(std::string_view prompt);
  // The next key for line entry, or nothing when no key can come.
  std::optional<PcKey> next_entry_key();
  void show_waiting_cursor(bool insert_mode);
  void switch_label_line();
  void console_line_end();
  void put_plain(std::string_view bytes);

  Screen& screen_;
  Display& display_;
  KeySource& keys_;
  ConsoleState state_;
  RedirectedOutput* redirected_;
};

}  // namespace nublo
