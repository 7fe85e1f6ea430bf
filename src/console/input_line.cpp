// Line entry: the prompt, the editing keys with the groups of typed bytes,
// Enter, taking the value and "Redo from start".
#include <string>

#include "console/console.h"
#include "console/entry_value.h"
#include "console/entry_view.h"
#include "console/label_line.h"
#include "console/line_entry.h"
#include "base/run_end.h"
#include "base/run_failure.h"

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
  if (pending_key_) {
    const PcKey key = *pending_key_;
    pending_key_.reset();
    return key;
  }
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
  LineEntry entry;
  EntryView view(screen_);

  while (true) {
    if (shown) show_waiting_cursor(entry.insert_mode);
    auto key = next_entry_key();
    screen_.set_cursor_shown(false);

    if (!key) {
      // No more keys can come: the position goes to the end and the entry
      // fails.
      entry.entry_index = entry.entry_text.size();
      if (shown) view.show(screen_, entry, std::nullopt);
      throw RunFailure{failure_code::input_past_end};
    }

    EditResult result;
    if (puts_in(*key, origin)) {
      // Typed bytes that arrive together go in as one group of at most 16.
      std::string group(1, static_cast<char>(key->code));
      while (group.size() < typed_group_limit && (!state_.console_in || keys_.key_waiting())) {
        const auto next = keys_.read_key();
        check_stop();
        if (!next) break;
        if (!puts_in(*next, origin)) {
          pending_key_ = next;
          break;
        }
        group += static_cast<char>(next->code);
      }
      result = put_in(entry, group);
    } else {
      result = apply_key(entry, *key, origin);
    }

    if (result.beep) beep();
    switch (result.outcome) {
      case EditOutcome::go_on:
        if (shown) view.show(screen_, entry, result);
        break;
      case EditOutcome::switch_label_line:
        switch_label_line();
        if (shown) view.show(screen_, entry, std::nullopt);
        break;
      case EditOutcome::break_key:
        entry.entry_index = entry.entry_text.size();
        if (shown) view.show(screen_, entry, std::nullopt);
        pending_key_.reset();
        throw BreakRun{};
      case EditOutcome::enter:
        entry.insert_mode = false;
        if (shown) {
          view.end_with_enter(screen_, entry);
          screen_.line_end();
        }
        if (redirected_) {
          redirected_->write_text(entry.entry_text);
          redirected_->write_line_end();
        }
        return entry.entry_text;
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
