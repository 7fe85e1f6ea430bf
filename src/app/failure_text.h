// failure_text: the message shown for a failure number, and the fixed form of
// the one-line failure report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/run_failure.h"

namespace nublo {

// Start-up refusals carry codes above the run's 1 to 255.
namespace startup_code {
inline constexpr std::uint16_t requires_dos = 0x9800;
inline constexpr std::uint16_t out_of_memory = 0x9802;
}  // namespace startup_code

// The 8-byte module name the report prints, blanks included.
inline constexpr std::string_view module_name = "NUBLO   ";

// The text for `code`; "Unprintable error" for a code that has none.
std::string_view failure_text(std::uint16_t code);

// The report's bytes: CR LF, the text, the place with the address, CR LF.
std::string failure_report(const RunFailure& failure);

}  // namespace nublo
