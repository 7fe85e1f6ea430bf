// The encoding of the locale that the environment chooses (LC_ALL, LC_CTYPE,
// LANG), as the C library itself settles it.
#pragma once

namespace nublo {

/// Takes the environment's locale for the character type and says whether
/// its encoding is UTF-8. A locale that is not installed leaves the C
/// locale in force, whose encoding is ASCII.
bool locale_encoding_is_utf8();

}  // namespace nublo
