#include "app/batch_report.h"

#include <algorithm>
#include <charconv>

namespace nublo {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The length of the valid UTF-8 character at the start of `text` (a
// shortest form, no surrogate, at most U+10FFFF), or 0 when there is none.
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return length;
}

void append_hex_escape(std::string& to, std::string_view prefix, unsigned char byte) {
  to += prefix;
  to += hex_digits[byte >> 4];
  to += hex_digits[byte & 0xf];
}

void append_number(std::string& to, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  to.append(digits, end);
}

}  // namespace

std::string shown_name(std::string_view name, bool utf8) {
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    if (utf8 && byte >= 0x80) {
      // A terminal reading UTF-8 shows a character whole; any other byte
      // above 127 it cannot show.
      const std::size_t length = utf8_length(name.substr(i));
      if (length > 0) {
        shown.append(name.substr(i, length));
      } else {
        append_hex_escape(shown, "\\x", byte);
      }
      i += std::max<std::size_t>(length, 1);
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

std::string json_string(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = utf8_length(text.substr(i));
      if (length > 0) {
        json.append(text.substr(i, length));
        i += length;
      } else {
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
