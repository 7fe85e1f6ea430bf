// ASCII case folding, the one place for it: A to Z and a to z change case;
// every other byte, those above 127 included, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace nublo {

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_upper(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = ascii_upper(c);
  return folded;
}

inline std::string ascii_lower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = ascii_lower(c);
  return folded;
}

}  // namespace nublo
