/*
 * Separates an empty value from a refused line: blanks alone give an empty string, which
 * input_line accepts, while nullopt makes it ask again.
 */
#include "console/entry_value.h"

namespace nublo {

namespace {

constexpr char blank = ' ';
constexpr char quote = '"';
constexpr char comma = ',';

bool only_blanks(std::string_view text) { return text.find_first_not_of(blank) == text.npos; }

}  // namespace

std::optional<std::string> take_entry_value(std::string_view text) {
  const std::size_t start = text.find_first_not_of(blank);
  if (start == text.npos) return std::string();
  text.remove_prefix(start);

  if (text.front() == quote) {
    text.remove_prefix(1);
    // Commas between the quotes belong to the value: "a,b" followed by blanks gives a,b.
    const std::size_t close = text.find(quote);
    if (close == text.npos) return std::string(text);
    if (!only_blanks(text.substr(close + 1))) return std::nullopt;
    return std::string(text.substr(0, close));
  }

  const std::size_t end = text.find(comma);
  // A comma after an unquoted value always means a second value.
  if (end != text.npos) return std::nullopt;
  // The text starts with a nonblank here, so a last nonblank is always found.
  const std::size_t last = text.find_last_not_of(blank);
  return std::string(text.substr(0, last + 1));
}

}  // namespace nublo
