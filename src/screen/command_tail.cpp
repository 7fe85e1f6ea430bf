/*
 * Joins the arguments into one upper-case text and takes words off its front; an argument that
 * holds a blank can therefore come back as two words.
 */
#include "screen/command_tail.h"

#include <cstdint>

#include "base/ascii.h"

namespace nublo {

std::string command_tail(const std::vector<std::string>& words, HostNames names) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += cp437_from_locale(words[i], names);
  }
  // The length is given because the NUL would otherwise end the literal.
  const auto cut = joined.find_first_of(std::string_view("\r\0", 2));
  if (cut != std::string::npos) joined.resize(cut);

  std::string tail;
  std::size_t i = 0;
  while (i < joined.size() && joined[i] == ' ') ++i;
  for (; i < joined.size(); ++i) {
    tail += ascii_upper(joined[i]);
  }
  return tail;
}

std::string take_word(std::string& text) {
  // Positions count from 1, as the word rules are stated.
  const std::size_t n = text.size();
  std::size_t i = 0;
  do {
    ++i;
    if (i > n) return {};
  } while (text[i - 1] == ' ');

  std::string word;
  while (true) {
    word += text[i - 1];
    if (i == n) break;
    ++i;
    if (text[i - 1] == ' ') break;
  }
  if (i == n) {
    text.clear();
  } else {
    // Drops the word and one blank: "A  B" leaves " B".
    text.erase(0, i);
  }
  return word;
}

}  // namespace nublo
