/*
 * Finds the locale's character set either by loading the locale and asking the C library, or by
 * parsing the environment variables alone.
 */
#include "system/locale_encoding.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace nublo {

const char* locale_codeset() {
  std::setlocale(LC_CTYPE, "");
  return ::nl_langinfo(CODESET);
}

bool environment_names_utf8() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && *name != '\0') break;
    // An empty variable counts as unset; without this, an empty LANG would leave name non-null.
    name = nullptr;
  }
  if (name == nullptr) return false;
  // The codeset stands after the dot, before any @modifier.
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  std::string codeset(dot + 1, std::strcspn(dot + 1, "@"));
  std::string folded;
  // From en_GB.UTF-8@euro the codeset is UTF-8, folded to utf8.
  for (const char c : codeset)
    if (c != '-') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return folded == "utf8";
}

}  // namespace nublo
