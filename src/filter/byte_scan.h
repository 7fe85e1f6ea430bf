// The scan over the input for the copy's fast path: how far the run of
// ordinary bytes goes (up to the next form feed or end-of-file mark) and how
// many carriage returns it holds, in one pass.
#pragma once

#include <cstddef>
#include <string_view>

namespace nublo {

struct OrdinaryRun {
  std::size_t length = 0;            // bytes before the first 12 or 26
  std::size_t carriage_returns = 0;  // bytes 13 among them
};

// The run of bytes other than 12 and 26 at the start of `bytes`.
OrdinaryRun scan_ordinary_run(std::string_view bytes);

}  // namespace nublo
