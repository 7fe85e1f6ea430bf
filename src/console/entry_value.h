// Taking the value from an entered line: one unquoted or double-quoted value,
// or nothing when the line holds more than one value ("Redo from start").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nublo {

// Leading blanks are skipped. A value that opens with a double quote runs to
// the next double quote (or the end), unchanged, and only blanks may follow
// it. Otherwise it runs to the first comma (or the end), trailing blanks
// dropped. Nothing is returned when anything but blanks follows the value.
std::optional<std::string> take_entry_value(std::string_view entry_text);

}  // namespace nublo
