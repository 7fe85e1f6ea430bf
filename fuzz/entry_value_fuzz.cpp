// Fuzzes taking the value from an entered line: for any bytes the value is
// the part of the line the rules name (a quoted run, or an unquoted run with
// its blanks trimmed), and nothing is returned exactly when more than one
// value follows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/entry_value.h"
#include "fuzz_support.h"

namespace {

bool only_blanks(std::string_view text) { return text.find_first_not_of(' ') == text.npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> value;
  try {
    value = nublo::take_entry_value(text);
  } catch (...) {
    nublo::fuzz::broken("take_entry_value threw", __FILE__, __LINE__);
  }

  const std::size_t start = text.find_first_not_of(' ');
  if (start == text.npos) {
    // Empty, or blanks only: the empty value.
    NUBLO_FUZZ_CHECK(value && value->empty());
    return 0;
  }
  const std::string_view from = text.substr(start);

  if (from.front() == '"') {
    const std::string_view inside = from.substr(1);
    const std::size_t close = inside.find('"');
    const bool more = close != inside.npos && !only_blanks(inside.substr(close + 1));
    NUBLO_FUZZ_CHECK(value.has_value() == !more);
    if (!value) return 0;
    // What stands between the quotes (or to the end), unchanged.
    NUBLO_FUZZ_CHECK(value->size() <= text.size());
    NUBLO_FUZZ_CHECK(value->find('"') == std::string::npos);
    NUBLO_FUZZ_CHECK(inside.substr(0, value->size()) == *value);
    NUBLO_FUZZ_CHECK(value->size() == inside.size() || inside[value->size()] == '"');
    return 0;
  }

  // Unquoted: a comma anywhere means a second value.
  NUBLO_FUZZ_CHECK(value.has_value() == (from.find(',') == from.npos));
  if (!value) return 0;
  NUBLO_FUZZ_CHECK(value->size() <= text.size());
  NUBLO_FUZZ_CHECK(!value->empty());
  NUBLO_FUZZ_CHECK(value->front() != ' ' && value->back() != ' ');
  NUBLO_FUZZ_CHECK(value->find(',') == std::string::npos);
  // The line from the value's first byte, less trailing blanks only.
  NUBLO_FUZZ_CHECK(from.substr(0, value->size()) == *value);
  NUBLO_FUZZ_CHECK(only_blanks(from.substr(value->size())));
  return 0;
}
