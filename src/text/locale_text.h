// Names between code page 437, the one encoding they have inside the program,
// and the locale's encoding, in which the host spells them: UTF-8 in a UTF-8
// locale, the locale's own character set of one byte per character (ISO
// 8859-1, ...) where iconv reads one; in any other locale (C, POSIX) a
// name's bytes are its host spelling.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nublo {

class SingleByteCharset;

enum class LocaleEncoding : unsigned char {
  bytes,    // names pass between the program and the host as their bytes
  utf8,     // the host spells names in UTF-8
  charset,  // the host spells names in the locale's character set of one byte
            // per character (text/locale_charset.h)
};

/// How the host spells names: the locale's encoding and, for the locale's
/// own character set, that set, which the run reads once at the start and
/// keeps for as long as it runs (main.cpp). Without the set, names pass as
/// their bytes.
struct HostNames {
  // UTF-8 and bytes need no set: either converts as it is.
  HostNames(LocaleEncoding encoding = LocaleEncoding::bytes,
            const SingleByteCharset* charset = nullptr)
      : encoding(encoding), charset(charset) {}

  LocaleEncoding encoding;
  const SingleByteCharset* charset;  // the set of LocaleEncoding::charset
};

/// Whether `text` is well-formed UTF-8: shortest forms only, no surrogates,
/// nothing above U+10FFFF.
bool is_utf8(std::string_view text);

/// The length of the well-formed UTF-8 character at the front of `text`, or
/// 0 when none stands there.
std::size_t utf8_character_length(std::string_view text);

/// The UTF-8 text of code page 437 bytes: 0-127 as ASCII, 128-255 as the
/// characters the PC shows for them (130 is U+00E9, 255 the no-break space).
std::string cp437_to_utf8(std::string_view cp437);

/// The code page 437 bytes of UTF-8 text: ASCII as itself, every other
/// character as the byte 128-255 that shows it, and `unspellable` for one
/// that code page 437 has not. Nothing when `utf8` is not well-formed.
std::optional<std::string> cp437_from_utf8(std::string_view utf8, char unspellable);

/// A word that comes from the host (a command-line argument) as code page
/// 437. In UTF-8 a character that code page 437 cannot spell becomes '?'; a
/// word that is not UTF-8 at all keeps its own bytes, so that a host name
/// the locale cannot spell can still be given. In the locale's character
/// set every byte is its character, and one that code page 437 cannot spell
/// (or that the set leaves undefined) becomes '?'.
std::string cp437_from_locale(std::string_view text, HostNames names);

/// The code page 437 bytes of text in `charset`, `unspellable` for a byte
/// whose character code page 437 cannot spell or that the set leaves
/// undefined.
std::string cp437_from_charset(std::string_view text, const SingleByteCharset& charset,
                               char unspellable);

/// A name in code page 437 as the host spells it. In the locale's character
/// set a glyph the set lacks keeps its code page 437 byte.
std::string cp437_to_locale(std::string_view cp437, HostNames names);

}  // namespace nublo
