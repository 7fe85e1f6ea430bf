// Fuzzes what a batch run writes of a name: on standard error no byte a
// terminal could obey is left (no control, no C1 byte or character)
// and two different names never print alike; in JSON every
// string is well-formed UTF-8 with no raw control and no unescaped quote.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "batch/batch_report.h"
#include "fuzz_support.h"
#include "text/locale_text.h"

namespace nublo {
namespace {

void check_shown(std::string_view name, bool utf8) {
  const std::string shown = shown_name(name, utf8);
  for (std::size_t i = 0; i < shown.size();) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    NUBLO_FUZZ_CHECK(byte >= 0x20 && byte != 0x7f);
    const std::size_t length = utf8 ? utf8_character_length(std::string_view(shown).substr(i)) : 1;
    if (utf8) NUBLO_FUZZ_CHECK(length > 0);
    // Nor a C1 control spelled in UTF-8 (U+0080 to U+009F: C2 80 to C2 9F).
    if (utf8 && length == 2 && byte == 0xc2)
      NUBLO_FUZZ_CHECK(static_cast<unsigned char>(shown[i + 1]) >= 0xa0);
    if (!utf8) NUBLO_FUZZ_CHECK(byte < 0x80 || byte >= 0xa0);
    i += length;
  }
  // The name can be read back from what is shown, so no two print alike;
  // the empty name is shown as ''.
  if (shown == "''") {
    NUBLO_FUZZ_CHECK(name.empty());
    return;
  }
  std::string back;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      back += shown[i];
      continue;
    }
    NUBLO_FUZZ_CHECK(i + 1 < shown.size());
    if (shown[i + 1] == '\\') {
      back += '\\';
      ++i;
      continue;
    }
    NUBLO_FUZZ_CHECK(shown[i + 1] == 'x' && i + 3 < shown.size());
    back += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
    i += 3;
  }
  NUBLO_FUZZ_CHECK(back == name);
}

void check_json(std::string_view text) {
  const std::string json = json_string(text);
  NUBLO_FUZZ_CHECK(json.size() >= 2 && json.front() == '"' && json.back() == '"');
  NUBLO_FUZZ_CHECK(is_utf8(json));
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    const auto byte = static_cast<unsigned char>(json[i]);
    NUBLO_FUZZ_CHECK(byte >= 0x20);
    NUBLO_FUZZ_CHECK(byte != '"');
    // C1 controls are escaped as \u0080 to \u009f, never raw.
    if (byte == 0xc2) NUBLO_FUZZ_CHECK(static_cast<unsigned char>(json[i + 1]) >= 0xa0);
    if (byte == '\\') {
      const char escaped = json[i + 1];
      NUBLO_FUZZ_CHECK(std::string_view("\"\\nrtu").find(escaped) != std::string_view::npos);
      i += escaped == 'u' ? 5 : 1;
      NUBLO_FUZZ_CHECK(i + 1 < json.size());
    }
  }
}

}  // namespace
}  // namespace nublo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  nublo::check_shown(name, false);
  nublo::check_shown(name, true);
  nublo::check_json(name);
  return 0;
}
