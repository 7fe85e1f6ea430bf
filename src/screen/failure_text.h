// failure_text: the message shown for a failure number, the fixed form of
// the one-line failure report, "Unable to open ", and the lines in which a run
// without a screen writes them to standard error.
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

// The report's line: the text, then the place with the address.
std::string failure_line(const RunFailure& failure);

// The report's bytes: CR LF, the report's line, CR LF.
std::string failure_report(const RunFailure& failure);

// What stands before the name of a file that could not be opened.
inline constexpr std::string_view unable_to_open = "Unable to open ";

}  // namespace nublo
