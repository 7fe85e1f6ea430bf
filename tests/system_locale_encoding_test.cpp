#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "system/locale_encoding.h"

namespace nublo {
namespace {

// The locale variables of the process, set for a case and put back after
// it, with the C library's character type locale.
class LocaleVariables {
 public:
  LocaleVariables() {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const char* value = std::getenv(names[i]);
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  ~LocaleVariables() {
    for (std::size_t i = 0; i < names.size(); ++i)
      set(names[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    std::setlocale(LC_CTYPE, "C");
  }
  static void set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  static constexpr std::array<const char*, 3> names{"LC_ALL", "LC_CTYPE", "LANG"};

 private:
  std::array<std::optional<std::string>, 3> saved_;
};

// The locale the C library takes from the environment decides: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty, and only when it is
// installed. C.UTF-8 is installed wherever the tests run (it is built into
// the C library); xx_XX.UTF-8 is installed nowhere.
TEST(LocaleEncoding, TheLocaleTheLibraryTakesDecides) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "C.utf8", true},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "xx_XX.UTF-8", false},  // named but not installed
      {"xx_XX.UTF-8", nullptr, "C.UTF-8", false},
      {"C", nullptr, "C.UTF-8", false},      // LC_ALL wins
      {nullptr, "POSIX", "C.UTF-8", false},  // LC_CTYPE wins over LANG
      {nullptr, "C.UTF-8", "C", true},
      {"", "", "C.UTF-8", true},  // empty counts as unset
  };
  LocaleVariables restore;
  for (const Case& c : cases) {
    LocaleVariables::set("LC_ALL", c.lc_all);
    LocaleVariables::set("LC_CTYPE", c.lc_ctype);
    LocaleVariables::set("LANG", c.lang);
    std::setlocale(LC_CTYPE, "C");
    const char* codeset = locale_codeset();
    EXPECT_EQ(codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0, c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

// The variables alone decide for a batch run's names: the same choice of
// variable, the codeset after the dot in any spelling, whether or not the
// locale is installed.
TEST(LocaleEncoding, TheVariablesAloneSayUtf8) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, nullptr, "sr_RS.UTF-8@latin", true},
      {nullptr, nullptr, "xx_XX.UTF-8", true},  // named, installed or not
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "UTF-8", false},  // no codeset part
      {nullptr, nullptr, nullptr, false},
      {"C", nullptr, "C.UTF-8", false},
      {nullptr, "POSIX", "C.UTF-8", false},
      {"", "", "C.UTF-8", true},
  };
  LocaleVariables restore;
  for (const Case& c : cases) {
    LocaleVariables::set("LC_ALL", c.lc_all);
    LocaleVariables::set("LC_CTYPE", c.lc_ctype);
    LocaleVariables::set("LANG", c.lang);
    EXPECT_EQ(environment_names_utf8(), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace nublo
