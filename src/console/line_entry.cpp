#include "console/line_entry.h"

#include <algorithm>

namespace nublo {

namespace {

// What a key does in line entry. Character keys and extended keys with the
// same effect map to the same action.
enum class Action : std::uint8_t {
  put_in,
  enter,
  backspace,
  del,
  left,
  right,
  home,
  end,
  word_left,
  word_right,
  delete_to_end,
  clear,
  switch_insert,
  tab,
  label_line,
  ctrl_enter,
  break_key,
  beep,
  nothing,
};

constexpr std::uint8_t blank = 32;
// A typed byte 0 is put in as this byte; standard input may not send it.
constexpr std::uint8_t null_stand_in = 254;

Action byte_action(std::uint8_t byte) {
  switch (byte) {
    case 2:  // Ctrl+B
      return Action::word_left;
    case 3:  // Ctrl+C
      return Action::break_key;
    case 5:  // Ctrl+E
      return Action::delete_to_end;
    case 6:  // Ctrl+F
      return Action::word_right;
    case 7:   // Ctrl+G
    case 12:  // Ctrl+L
    case 30:  // Ctrl+^
    case 31:  // Ctrl+_
      return Action::beep;
    case 8:  // Backspace, Ctrl+H
      return Action::backspace;
    case 9:  // Tab, Ctrl+I
      return Action::tab;
    case 10:  // Ctrl+Enter, Ctrl+J
      return Action::ctrl_enter;
    case 11:  // Ctrl+K
      return Action::home;
    case 13:  // Enter
      return Action::enter;
    case 14:  // Ctrl+N
      return Action::end;
    case 18:  // Ctrl+R
      return Action::switch_insert;
    case 20:  // Ctrl+T
      return Action::label_line;
    case 21:  // Ctrl+U
    case 27:  // Esc
      return Action::clear;
    case 28:  // Ctrl+backslash
      return Action::right;
    case 29:  // Ctrl+]
      return Action::left;
    default:  // 0, 1, 4, 15-17, 19, 22-26, 32-255
      return Action::put_in;
  }
}

bool in(std::uint8_t code, std::uint8_t first, std::uint8_t last) {
  return code >= first && code <= last;
}

// Extended keys that line entry cannot use and answers with a beep.
bool beeping_scan_code(std::uint8_t code) {
  switch (code) {
    case scan::up:
    case scan::down:
    case scan::page_up:
    case scan::page_down:
    case scan::ctrl_home:
    case scan::ctrl_page_down:
    case scan::shift_tab:
    case scan::ctrl_prtsc:
    case scan::ctrl_2:
      return true;
    default:
      break;
  }
  return is_modified_function_key(code) || is_alt_character_key(code);
}

Action extended_action(std::uint8_t code) {
  switch (code) {
    case scan::del:
      return Action::del;
    case scan::left:
      return Action::left;
    case scan::right:
      return Action::right;
    case scan::home:
      return Action::home;
    case scan::end:
      return Action::end;
    case scan::ctrl_left:
      return Action::word_left;
    case scan::ctrl_right:
      return Action::word_right;
    case scan::ctrl_end:
      return Action::delete_to_end;
    case scan::ins:
      return Action::switch_insert;
    default:
      break;
  }
  // F1 to F12 alone have no text assigned, and the keys not named at all are
  // passed over: neither does anything, not even a beep.
  return beeping_scan_code(code) ? Action::beep : Action::nothing;
}

Action action_of(PcKey key) {
  if (key == ctrl_break_key) return Action::break_key;
  return key.extended ? extended_action(key.code) : byte_action(key.code);
}

bool is_word_byte(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  return in(b, 'A', 'Z') || in(b, 'a', 'z') || in(b, '0', '9');
}

// Back to the first byte of the word before `index`, or to 0.
std::size_t word_start_before(std::string_view text, std::size_t index) {
  while (index > 0 && !is_word_byte(text[index - 1])) --index;
  while (index > 0 && is_word_byte(text[index - 1])) --index;
  return index;
}

// Past the rest of the current word and the separators after it.
std::size_t next_word_start(std::string_view text, std::size_t index) {
  while (index < text.size() && is_word_byte(text[index])) ++index;
  while (index < text.size() && !is_word_byte(text[index])) ++index;
  return index;
}

EditResult changed_at(std::size_t position) {
  return EditResult{EditOutcome::go_on, position, false};
}

EditResult beep_only() { return EditResult{EditOutcome::go_on, std::nullopt, true}; }

EditResult backspace(LineEntry& e) {
  if (e.entry_index > 0) {
    --e.entry_index;
  } else if (e.entry_text.empty()) {
    return {};
  }
  // At position 0 the byte under the cursor goes instead.
  e.entry_text.erase(e.entry_index, 1);
  return changed_at(e.entry_index);
}

EditResult erase_from(LineEntry& e, std::size_t from) {
  if (from >= e.entry_text.size()) return {};
  e.entry_text.erase(from);
  return changed_at(from);
}

EditResult move_right(LineEntry& e) {
  if (e.entry_index < e.entry_text.size()) {
    ++e.entry_index;
    return {};
  }
  // At the end the move makes room with a blank, as if it had been typed.
  return put_in(e, std::string_view(" ", 1));
}

EditResult tab(LineEntry& e) {
  const std::size_t count = 8 - e.entry_index % 8;
  return put_in(e, std::string(count, static_cast<char>(blank)));
}

EditResult apply_action(LineEntry& e, Action action, PcKey key) {
  switch (action) {
    case Action::put_in: {
      const char byte = static_cast<char>(key.code);
      return put_in(e, std::string_view(&byte, 1));
    }
    case Action::enter:
      e.insert_mode = false;
      return EditResult{EditOutcome::enter, std::nullopt, false};
    case Action::backspace:
      return backspace(e);
    case Action::del:
      if (e.entry_index >= e.entry_text.size()) return {};
      e.entry_text.erase(e.entry_index, 1);
      return changed_at(e.entry_index);
    case Action::left:
      e.insert_mode = false;
      if (e.entry_index > 0) --e.entry_index;
      return {};
    case Action::right:
      e.insert_mode = false;
      return move_right(e);
    case Action::home:
      e.insert_mode = false;
      e.entry_index = 0;
      return {};
    case Action::end:
      e.insert_mode = false;
      e.entry_index = e.entry_text.size();
      return {};
    case Action::word_left:
      e.insert_mode = false;
      e.entry_index = word_start_before(e.entry_text, e.entry_index);
      return {};
    case Action::word_right:
      e.insert_mode = false;
      e.entry_index = next_word_start(e.entry_text, e.entry_index);
      return {};
    case Action::delete_to_end:
      e.insert_mode = false;
      return erase_from(e, e.entry_index);
    case Action::clear:
      e.insert_mode = false;
      e.entry_index = 0;
      return erase_from(e, 0);
    case Action::switch_insert:
      e.insert_mode = !e.insert_mode;
      return {};
    case Action::tab:
      return tab(e);
    case Action::label_line:
      return EditResult{EditOutcome::switch_label_line, std::nullopt, false};
    case Action::ctrl_enter:
      e.insert_mode = false;
      return {};
    case Action::break_key:
      e.entry_index = e.entry_text.size();
      return EditResult{EditOutcome::break_key, std::nullopt, false};
    case Action::beep:
      return beep_only();
    case Action::nothing:
      return {};
  }
  return {};
}

}  // namespace

bool puts_in(PcKey key, KeyOrigin origin) {
  if (action_of(key) != Action::put_in) return false;
  return !(origin == KeyOrigin::standard_input && key.code == null_stand_in);
}

EditResult put_in(LineEntry& e, std::string_view group) {
  if (group.empty()) return {};
  const std::size_t length = e.entry_text.size();
  const std::size_t index = e.entry_index;
  const std::size_t replaced = e.insert_mode ? 0 : std::min(group.size(), length - index);
  if (length - replaced + group.size() > max_entry_length) return beep_only();

  std::string bytes(group);
  for (char& c : bytes) {
    if (c == '\0') c = static_cast<char>(null_stand_in);
  }
  e.entry_text.replace(index, replaced, bytes);
  e.entry_index = index + bytes.size();
  return changed_at(index);
}

EditResult apply_key(LineEntry& entry, PcKey key, KeyOrigin origin) {
  // Standard input hands in bytes only; its byte 254 is not put in.
  if (!key.extended && key.code == null_stand_in && origin == KeyOrigin::standard_input) {
    return beep_only();
  }
  return apply_action(entry, action_of(key), key);
}

}  // namespace nublo
