// What a batch run says of each copy: the one line on standard error for a
// failure, and the JSON line of --report with the copy's exact counts. Names
// are written so that neither a terminal nor a JSON reader can take their
// bytes for anything but a name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "filter/byte_filter.h"
#include "run/shown_name.h"

namespace nublo {

// The end of one copy of a batch run.
struct CopyOutcome {
  std::string input;
  std::string output;
  std::uint64_t bytes_read = 0;     // input bytes whose output is in the file
  std::uint64_t bytes_written = 0;  // bytes of this run's text in the output
  FilterCounts counts;
  bool failed = false;
  // The input was given before and is not copied again.
  bool repeated = false;
  // After a failure: the name it concerns, why, and whether the copy had
  // begun (the line then says how many bytes the output took).
  std::string failed_name;
  std::string reason;
  bool during_copy = false;
};

/// "nublo: NAME: REASON", and for a failure during the copy how many bytes
/// the output took; with the line feed.
std::string failure_line(const CopyOutcome& outcome, bool utf8);

/// "nublo: NAME: warning: given more than once, copied once", with the line
/// feed.
std::string repeated_input_line(std::string_view name, bool utf8);

/// The JSON text (RFC 8259) of a string: quotes, backslashes and controls
/// (U+0000 to U+001F, U+007F to U+009F) escaped; each byte that is not part
/// of valid UTF-8 becomes U+FFFD.
std::string json_string(std::string_view text);

/// One line of JSON: input, output, status (0 or 1), bytes_read,
/// bytes_written, lines_copied, eof_marks_removed, form_feeds_removed and,
/// after a failure, error; with the line feed.
std::string report_line(const CopyOutcome& outcome);

}  // namespace nublo
