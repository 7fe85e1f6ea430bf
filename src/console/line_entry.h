// LineEntry and its editing: the state of one prompted entry and the pure
// functions that apply one key, or one group of typed bytes, to it. Feeding
// the keys one at a time is line_editor.h; showing the entry is entry_view.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/pc_key.h"

namespace nublo {

// The most bytes an entry can hold.
inline constexpr std::size_t max_entry_length = 255;
// The most typed bytes that are collected into one group before it is put in.
inline constexpr std::size_t typed_group_limit = 16;

struct LineEntry {
  std::string entry_text;       // what has been entered so far, 0 to 255 bytes
  std::size_t entry_index = 0;  // the byte under the cursor; the length means after the last byte
  bool insert_mode = false;     // true: typed bytes are inserted; false: they overwrite
};

// Where the keys come from. Standard input that is not the console hands in
// bytes, and refuses the byte 254 (which a typed byte 0 turns into).
enum class KeyOrigin : std::uint8_t { keyboard, standard_input };

enum class EditOutcome : std::uint8_t {
  go_on,              // the editing goes on
  enter,              // Enter ended the editing; the value is to be taken
  break_key,          // Ctrl+C or Ctrl+Break: the entry ends and so does the run
  switch_label_line,  // Ctrl+T: the label line is to be switched; the editing goes on
};

// What one key, or one group of typed bytes, did to the entry.
struct EditResult {
  EditOutcome outcome = EditOutcome::go_on;
  // The first position of `entry_text` whose showing changed; nothing when the
  // text did not change (the cursor may still have to move).
  std::optional<std::size_t> changed_from;
  bool beep = false;

  friend bool operator==(const EditResult&, const EditResult&) = default;
};

// Whether the key is a character key whose byte is put in as typed (and so is
// collected into a group). Every other key goes to apply_key on its own.
bool puts_in(PcKey key, KeyOrigin origin = KeyOrigin::keyboard);

// Puts one group of typed bytes in at `entry_index`: inserted in insert mode,
// otherwise overwriting (appending at the end); a byte 0 goes in as 254. A
// group that would make the text longer than 255 bytes is refused whole with
// one beep; in overwrite mode only the bytes beyond the end of the text count.
EditResult put_in(LineEntry& entry, std::string_view group);

// Applies one key: a character key that puts its byte in (as a group of one),
// Enter, an editing key, a break key, or a key that beeps or does nothing.
EditResult apply_key(LineEntry& entry, PcKey key, KeyOrigin origin = KeyOrigin::keyboard);

}  // namespace nublo
