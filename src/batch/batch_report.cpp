/*
 * Turns the outcome of a copy into finished lines of text and writes nothing itself. Names pass
 * through shown_name for the failure and warning lines and through json_string for the report
 * line, while counts go in as plain decimal digits.
 */
#include "batch/batch_report.h"

#include <algorithm>
#include <charconv>

#include "run/shown_name.h"
#include "text/locale_text.h"

namespace nublo {
namespace {

void append_number(std::string& to, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars can't run out of room; it adds no
  // terminator, hence the append up to its end pointer.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  to.append(digits, end);
}

}  // namespace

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
        json += "\xef\xbf\xbd";  // U+FFFD, the replacement character
        // Only one byte is passed over, so a valid character right after a bad byte is kept: FF 41
        // gives U+FFFD and then "A".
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
        // Bytes from 0x80 up were dealt with above, so what is left here is ASCII.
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

std::string report_line(const CopyOutcome& outcome) {
  std::string line = "{\"input\":" + json_string(outcome.input);
  line += ",\"output\":" + json_string(outcome.output);
  line += outcome.failed ? ",\"status\":1" : ",\"status\":0";
  // The key goes in unescaped, so it must be a literal that needs no escaping.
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
