// Line entry on the console: the prompt, the keys read and fed to the line
// editor, each change shown, Enter, taking the value and "Redo from start".
#include <string>

#include "base/run_end.h"
#include "base/run_failure.h"
#include "console/console.h"
#include "console/entry_value.h"
#include "console/entry_view.h"
#include "console/label_line.h"
#include "console/line_editor.h"

namespace nublo {

void Console::console_line_end() {
  if (redirected_) {
    redirected_->write_line_end();
  } else {
    screen_.line_end();
  }
}

void Console::write_prompt(std::string_view prompt) {
  // Written byte by byte with no fitting: a long prompt runs on.
  if (redirected_) {
    redirected_->write_text(prompt);
    return;
  }
  for (const char c : prompt)
    if (screen_.write_byte(static_cast<unsigned char>(c))) beep();
}

void Console::show_waiting_cursor(bool insert_mode) {
  screen_.set_cursor_shape(insert_mode ? CursorShape::block : CursorShape::underline);
  screen_.set_cursor_shown(true);
  flush();
  display_.refresh(screen_, true);
}

std::optional<PcKey> Console::next_entry_key() {
  const auto key = keys_.read_key();
  check_stop();
  return key;
}

void Console::switch_label_line() {
  state_.label_line_on = !state_.label_line_on;
  if (state_.label_line_on) {
    draw_label_line(screen_);
  } else {
    blank_label_line(screen_);
  }
}

std::string Console::edit_entry(std::string_view prompt) {
  write_prompt(prompt);
  write_prompt("? ");

  const KeyOrigin origin = state_.console_in ? KeyOrigin::keyboard : KeyOrigin::standard_input;
  const bool shown = state_.console_in || !redirected_;
  LineEditor editor(origin);
  EntryView view(screen_);

  while (true) {
    if (shown) show_waiting_cursor(editor.entry().insert_mode);
    std::optional<PcKey> key = editor.take_held();
    if (!key) key = next_entry_key();
    screen_.set_cursor_shown(false);

    if (!key) {
      // No more keys can come: the position goes to the end and the entry
      // fails.
      editor.run_out();
      if (shown) view.show(screen_, editor.entry(), std::nullopt);
      throw RunFailure{failure_code::input_past_end};
    }

    EntryStep step = editor.feed(*key);
    // Typed bytes that arrive together go in as one group: from the keyboard
    // those already waiting, from standard input those that follow.
    while (editor.collecting()) {
      std::optional<PcKey> next;
      if (!state_.console_in || keys_.key_waiting()) next = next_entry_key();
      step = next ? editor.feed(*next) : editor.end_group();
    }

    const EditResult& edit = editor.last_edit();
    if (edit.beep) beep();
    switch (step) {
      case EntryStep::goes_on:
        if (edit.outcome == EditOutcome::switch_label_line) {
          switch_label_line();
          if (shown) view.show(screen_, editor.entry(), std::nullopt);
        } else if (shown) {
          view.show(screen_, editor.entry(), edit);
        }
        break;
      case EntryStep::broke_off:
        if (shown) view.show(screen_, editor.entry(), std::nullopt);
        throw BreakRun{};
      case EntryStep::ended:
        if (shown) {
          view.end_with_enter(screen_, editor.entry());
          screen_.line_end();
        }
        if (redirected_) {
          redirected_->write_text(editor.result());
          redirected_->write_line_end();
        }
        return editor.result();
    }
  }
}

std::string Console::input_line(std::string_view prompt) {
  touch();
  while (true) {
    const std::string text = edit_entry(prompt);
    if (auto value = take_entry_value(text)) return *value;
    console_line_end();
    write_fitted("Redo from start");
    console_line_end();
  }
}

}  // namespace nublo
