// The locale's character set when it is neither UTF-8 nor the C locale's
// ASCII: a character set of one byte per character (ISO 8859-1, ISO 8859-15,
// KOI8-R, ...), read through the C library's iconv once at the start into
// tables between its bytes and the characters they stand for, and so to and
// from code page 437.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace nublo {

class SingleByteCharset {
 public:
  /// The character set named `codeset` (what nl_langinfo(CODESET) says),
  /// when iconv knows it, it gives one character for every byte it defines,
  /// it spells ASCII as ASCII and it has characters beyond ASCII; nothing
  /// otherwise (UTF-8, the multibyte sets of East Asia, ASCII alone, a name
  /// iconv does not know).
  static std::optional<SingleByteCharset> read(const char* codeset);

  /// The character that `byte` stands for, or nothing when the set leaves
  /// it undefined.
  std::optional<char32_t> character(std::uint8_t byte) const;
  /// The byte of the set whose character shows code page 437 byte `cp437`,
  /// or nothing when the set has no such character. ASCII as itself.
  std::optional<std::uint8_t> from_cp437(std::uint8_t cp437) const;
  /// The code page 437 byte that shows the character of `byte`, or nothing
  /// when code page 437 cannot show it. ASCII as itself.
  std::optional<std::uint8_t> to_cp437(std::uint8_t byte) const;

 private:
  SingleByteCharset() = default;

  // 0 where undefined (byte 0 is NUL, ASCII as itself).
  std::array<char32_t, 256> characters_{};
  std::array<std::int16_t, 256> from_cp437_{};
  std::array<std::int16_t, 256> to_cp437_{};
};

}  // namespace nublo
