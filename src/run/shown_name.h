// A name as a run shows it on standard error: every byte a terminal may
// take as a control escaped, so that a name can only ever print as a name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nublo {

/// The name with every byte a terminal may take as a control (0 to 31, 127,
/// and 128 to 159) written as \xHH, and the backslash as \\. With `utf8`,
/// a valid UTF-8 character stays whole, except the controls U+0080 to
/// U+009F, whose two bytes are written as \xHH each, as is every other byte
/// above 127. The empty name is shown as '' (and a name of two quotes as
/// \x27\x27).
std::string shown_name(std::string_view name, bool utf8);

/// Appends `prefix` and the byte's two lower-case hex digits.
void append_hex_escape(std::string& to, std::string_view prefix, unsigned char byte);

/// Whether the `length` bytes at the start of `text` are a C1 control,
/// U+0080 to U+009F, whose UTF-8 is C2 80 to C2 9F.
bool is_c1_control(std::string_view text, std::size_t length);

}  // namespace nublo
