/*
 * Converts names one character or byte at a time. UTF-8 is read through take_character, which
 * shortens the view it is given, so the loops over it end when the view is empty or a character is
 * refused. The two locale functions choose the conversion from the encoding and hand the bytes
 * back unchanged when none applies.
 */
#include "text/locale_text.h"

#include <cstdint>

#include "text/cp437.h"
#include "text/locale_charset.h"

namespace nublo {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character at the front of `text` and takes it off; nothing,
// and `text` unchanged, when what stands there is not well-formed UTF-8.
std::optional<char32_t> take_character(std::string_view& text) {
  // The text must not be empty here; each caller tests that first.
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  }
  // The lead byte gives the length and the first bits; the character must
  // need that many bytes (no longer form of a shorter one).
  struct Form {
    unsigned char mask, pattern;
    std::size_t length;
    char32_t least;
  };
  constexpr Form forms[] = {
      {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  for (const Form& form : forms) {
    if ((lead & form.mask) != form.pattern) continue;
    if (text.size() < form.length) return std::nullopt;
    // The inverted mask leaves the lead's own bits. For 0xC3 0xA9 that is 0xC3 & 0x1F = 3, and the
    // loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t c = lead & static_cast<unsigned char>(~form.mask);
    for (std::size_t i = 1; i < form.length; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (!is_continuation(byte)) return std::nullopt;
      c = (c << 6) | (byte & 0x3Fu);
    }
    // 0xC0 0x80 would decode to 0, below the least value 0x80 of two bytes, and is refused. The
    // upper bound is needed because four bytes can hold more than 0x10FFFF.
    if (c < form.least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    text.remove_prefix(form.length);
    return c;
  }
  return std::nullopt;  // a continuation byte, or 0xF8 and above
}

}  // namespace

std::size_t utf8_character_length(std::string_view text) {
  if (text.empty()) return 0;
  const std::size_t before = text.size();
  // The view is this function's own copy, so what it lost is the character's length.
  return take_character(text) ? before - text.size() : 0;
}

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    if (!take_character(text)) return false;
  }
  return true;
}

std::string cp437_to_utf8(std::string_view cp437) {
  std::string utf8;
  utf8.reserve(cp437.size());
  for (const char c : cp437) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Bytes below 0x80 bypass the glyph table, which would turn control codes into the symbols a
    // PC shows for them.
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += cp437_utf8(byte);
    }
  }
  return utf8;
}

std::optional<std::string> cp437_from_utf8(std::string_view utf8, char unspellable) {
  std::string cp437;
  cp437.reserve(utf8.size());
  while (!utf8.empty()) {
    const std::optional<char32_t> c = take_character(utf8);
    if (!c) return std::nullopt;
    if (*c < 0x80) {
      cp437 += static_cast<char>(*c);
    } else if (const std::optional<std::uint8_t> byte = cp437_byte_for(*c)) {
      cp437 += static_cast<char>(*byte);
    } else {
      cp437 += unspellable;
    }
  }
  return cp437;
}

std::string cp437_from_charset(std::string_view text, const SingleByteCharset& charset,
                               char unspellable) {
  std::string cp437;
  cp437.reserve(text.size());
  for (const char c : text) {
    const std::optional<std::uint8_t> byte = charset.to_cp437(static_cast<std::uint8_t>(c));
    // ASCII never becomes the substitute, since read() maps 0-127 to themselves.
    cp437 += byte ? static_cast<char>(*byte) : unspellable;
  }
  return cp437;
}

std::string cp437_from_locale(std::string_view text, HostNames names) {
  if (names.encoding == LocaleEncoding::utf8) {
    // When the text is not well-formed, control falls past the charset test, which this encoding
    // fails, to the plain copy of the bytes.
    if (std::optional<std::string> decoded = cp437_from_utf8(text, '?')) return *decoded;
  }
  if (names.encoding == LocaleEncoding::charset && names.charset != nullptr)
    return cp437_from_charset(text, *names.charset, '?');
  return std::string(text);
}

std::string cp437_to_locale(std::string_view cp437, HostNames names) {
  if (names.encoding == LocaleEncoding::utf8) return cp437_to_utf8(cp437);
  const SingleByteCharset* charset =
      names.encoding == LocaleEncoding::charset ? names.charset : nullptr;
  if (charset == nullptr) return std::string(cp437);
  std::string spelled;
  spelled.reserve(cp437.size());
  for (const char c : cp437) {
    const std::optional<std::uint8_t> byte = charset->from_cp437(static_cast<std::uint8_t>(c));
    // Code page 437 byte 0xC4 is a horizontal line, which ISO 8859-1 lacks, so 0xC4 goes out as it
    // is and the host shows it as U+00C4.
    spelled += byte ? static_cast<char>(*byte) : c;
  }
  return spelled;
}

}  // namespace nublo
