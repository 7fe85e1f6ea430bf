// Fuzzes names between code page 437 and UTF-8: any bytes are either
// well-formed UTF-8, which reads into code page 437 and, where every
// character was spelled, writes back to exactly the same bytes (so no longer
// form, surrogate or cut-off character is ever taken), or they are not, and
// then a word keeps its own bytes; every code page 437 text goes to UTF-8
// and back unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "text/locale_text.h"

namespace nublo {
namespace {

constexpr char unspelled = '\x1a';

void check_utf8_side(std::string_view text) {
  const std::optional<std::string> cp437 = cp437_from_utf8(text, unspelled);
  NUBLO_FUZZ_CHECK(cp437.has_value() == is_utf8(text));
  const std::string word = cp437_from_locale(text, LocaleEncoding::utf8);
  NUBLO_FUZZ_CHECK(cp437_from_locale(text, LocaleEncoding::bytes) == text);
  if (!cp437) {
    NUBLO_FUZZ_CHECK(word == text);
    return;
  }
  NUBLO_FUZZ_CHECK(cp437->size() <= text.size());
  if (text.find(unspelled) == std::string_view::npos &&
      cp437->find(unspelled) == std::string::npos) {
    NUBLO_FUZZ_CHECK(cp437_to_utf8(*cp437) == text);
    NUBLO_FUZZ_CHECK(word == *cp437);
  }
}

void check_cp437_side(std::string_view cp437) {
  const std::string utf8 = cp437_to_locale(cp437, LocaleEncoding::utf8);
  NUBLO_FUZZ_CHECK(is_utf8(utf8));
  NUBLO_FUZZ_CHECK(cp437_from_utf8(utf8, unspelled) == std::optional<std::string>(cp437));
  NUBLO_FUZZ_CHECK(cp437_to_locale(cp437, LocaleEncoding::bytes) == cp437);
}

}  // namespace
}  // namespace nublo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  nublo::check_utf8_side(bytes);
  nublo::check_cp437_side(bytes);
  return 0;
}
