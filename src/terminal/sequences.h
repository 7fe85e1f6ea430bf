// Every control sequence the program sends to the terminal, in one place.
// Nothing else in the program writes an ESC or a BEL to the terminal.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

namespace nublo::seq {

/// Clears the whole screen to blanks in the current colours (ED 2); the cursor stays.
inline constexpr std::string_view clear_screen = "\x1b[2J";
/// Back to the terminal's default colours and no attributes (SGR 0).
inline constexpr std::string_view reset_attributes = "\x1b[0m";
/// Hides the cursor (DECTCEM reset).
inline constexpr std::string_view hide_cursor = "\x1b[?25l";
/// Shows the cursor (DECTCEM set).
inline constexpr std::string_view show_cursor = "\x1b[?25h";
/// The bell: the terminal beeps or flashes.
inline constexpr std::string_view bell = "\a";

/// Blinking underline cursor (DECSCUSR 3), for overwrite mode.
inline constexpr std::string_view cursor_underline = "\x1b[3 q";
/// Blinking block cursor (DECSCUSR 1), for insert mode.
inline constexpr std::string_view cursor_block = "\x1b[1 q";
/// The user's configured cursor shape (DECSCUSR 0).
inline constexpr std::string_view cursor_default_shape = "\x1b[0 q";

/// Linux console: underline cursor (its own CSI ? 2 c).
inline constexpr std::string_view linux_cursor_underline = "\x1b[?2c";
/// Linux console: cursor over the lower half of the cell (CSI ? 4 c).
inline constexpr std::string_view linux_cursor_lower_half = "\x1b[?4c";
/// Linux console: its default cursor (CSI ? 0 c).
inline constexpr std::string_view linux_cursor_default_shape = "\x1b[?0c";

/// Moves the cursor to `row`, `column` (CUP, both counted from 1).
inline void append_cursor_to(std::string& out, int row, int column) {
  char digits[12];
  out += "\x1b[";
  auto r = std::to_chars(digits, digits + sizeof digits, row);
  out.append(digits, r.ptr);
  out += ';';
  r = std::to_chars(digits, digits + sizeof digits, column);
  out.append(digits, r.ptr);
  out += 'H';
}

}  // namespace nublo::seq
