/*
 * Turns the outcome of a copy into the text a batch run prints: failure and warning lines to read,
 * and one JSON object per copy. Both shown_name and json_string walk their text byte by byte and
 * take a whole UTF-8 character at a time where one starts. They part ways on a byte that starts
 * none: shown_name keeps its value in an escape, json_string puts a replacement character there.
 */
#include "app/batch_report.h"

#include <algorithm>
#include <charconv>

#include "text/locale_text.h"

namespace nublo {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex_escape(std::string& to, std::string_view prefix, unsigned char byte) {
  to += prefix;
  to += hex_digits[byte >> 4];
  to += hex_digits[byte & 0xf];
}

// The largest 64-bit value has 20 digits, so 24 bytes always hold the number and the error code of
// to_chars needs no test.
void append_number(std::string& to, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  to.append(digits, end);
}

// Whether the `length` bytes at the start of `text` are a C1 control,
// U+0080 to U+009F, whose UTF-8 is C2 80 to C2 9F.
bool is_c1_control(std::string_view text, std::size_t length) {
  return length == 2 && static_cast<unsigned char>(text[0]) == 0xc2 &&
         static_cast<unsigned char>(text[1]) < 0xa0;
}

}  // namespace

// A backslash is doubled so that escapes stay unambiguous: a newline prints as \x0a, while a name
// holding those four characters prints as \\x0a.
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
        // Only one byte is passed over, so that a whole character right after a stray byte is
        // still recognised.
        append_hex_escape(shown, "\\x", byte);
        ++i;
      }
      continue;
    }
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && byte < 0xa0)) {
      // Bytes from 0x80 get here only when `utf8` is false; those from 0xa0 up then go out as they
      // are.
      append_hex_escape(shown, "\\x", byte);
    } else {
      shown += static_cast<char>(byte);
    }
    ++i;
  }
  return shown;
}

// The name is escaped but the reason is appended as it stands, so a reason must not hold a line
// end.
std::string failure_line(const CopyOutcome& outcome, bool utf8) {
  std::string line = "nublo: " + shown_name(outcome.failed_name, utf8) + ": " + outcome.reason;
  if (outcome.during_copy) {
    line += " (the output took ";
    append_number(line, outcome.bytes_written);
    line += outcome.bytes_written == 1 ? " byte)" : " bytes)";
  }
  line += '\n';
  return line;
}

std::string repeated_input_line(std::string_view name, bool utf8) {
  return "nublo: " + shown_name(name, utf8) + ": warning: given more than once, copied once\n";
}

std::string json_string(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = utf8_character_length(text.substr(i));
      if (is_c1_control(text.substr(i), length)) {
        append_hex_escape(json, "\\u00", static_cast<unsigned char>(text[i + 1]));
        i += length;
      } else if (length > 0) {
        json.append(text.substr(i, length));
        i += length;
      } else {
        // Each bad byte gives its own replacement, so two different names can look the same in the
        // report.
        json += "\xef\xbf\xbd";  // U+FFFD, the replacement character
        ++i;
      }
      continue;
    }
    switch (byte) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          append_hex_escape(json, "\\u00", byte);
        } else {
          json += static_cast<char>(byte);
        }
    }
    ++i;
  }
  json += '"';
  return json;
}

// The object stays on one line because json_string escapes every line end; "error" is there only
// when the copy failed.
std::string report_line(const CopyOutcome& outcome) {
  std::string line = "{\"input\":" + json_string(outcome.input);
  line += ",\"output\":" + json_string(outcome.output);
  line += outcome.failed ? ",\"status\":1" : ",\"status\":0";
  const auto field = [&line](std::string_view key, std::uint64_t value) {
    line += ",\"";
    line += key;
    line += "\":";
    append_number(line, value);
  };
  field("bytes_read", outcome.bytes_read);
  field("bytes_written", outcome.bytes_written);
  field("lines_copied", outcome.counts.lines_copied);
  field("eof_marks_removed", outcome.counts.eof_marks_removed);
  field("form_feeds_removed", outcome.counts.form_feeds_removed);
  if (outcome.failed) line += ",\"error\":" + json_string(outcome.reason);
  line += "}\n";
  return line;
}

}  // namespace nublo
