// The encoding of the locale that the environment chooses (LC_ALL, LC_CTYPE,
// LANG), as the C library itself settles it.
#pragma once

namespace nublo {

/// Takes the environment's locale for the character type and gives the name
/// of its character set ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968" in the C
/// locale). A locale that is not installed leaves the C locale in force.
const char* locale_codeset();

/// Whether the locale that the environment names for the character type
/// (the first of LC_ALL, LC_CTYPE and LANG that is set and not empty) has
/// the codeset UTF-8, read from the variables alone: the locale is not
/// loaded, and whether it is installed is not asked. C.UTF-8 and names
/// such as en_GB.UTF-8 or de_DE.utf8 are UTF-8.
bool environment_names_utf8();

}  // namespace nublo
