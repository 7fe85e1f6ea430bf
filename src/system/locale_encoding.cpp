#include "system/locale_encoding.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace nublo {

bool locale_encoding_is_utf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

}  // namespace nublo
