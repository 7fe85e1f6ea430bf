#include "run/shown_name.h"

#include "text/locale_text.h"

namespace nublo {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

void append_hex_escape(std::string& to, std::string_view prefix, unsigned char byte) {
  to += prefix;
  to += hex_digits[byte >> 4];
  to += hex_digits[byte & 0xf];
}

bool is_c1_control(std::string_view text, std::size_t length) {
  return length == 2 && static_cast<unsigned char>(text[0]) == 0xc2 &&
         static_cast<unsigned char>(text[1]) < 0xa0;
}

std::string shown_name(std::string_view name, bool utf8) {
  // The empty name is shown as ''; a name that is those two quotes is then
  // shown escaped, so that no two names print alike.
  if (name.empty()) return "''";
  if (name == "''") return "\\x27\\x27";
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    if (utf8 && byte >= 0x80) {
      // A terminal reading UTF-8 shows a character whole; any other byte
      // above 127 it cannot show.
      const std::size_t length = utf8_character_length(name.substr(i));
      if (length > 0 && !is_c1_control(name.substr(i), length)) {
        shown.append(name.substr(i, length));
        i += length;
      } else {
        append_hex_escape(shown, "\\x", byte);
        ++i;
      }
      continue;
    }
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && byte < 0xa0)) {
      append_hex_escape(shown, "\\x", byte);
    } else {
      shown += static_cast<char>(byte);
    }
    ++i;
  }
  return shown;
}

}  // namespace nublo
