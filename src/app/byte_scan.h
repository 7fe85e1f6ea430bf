// The copy's fast path over the input: the run of ordinary bytes (up to the
// next form feed or end-of-file mark) copied out and its carriage returns
// counted, in one pass that reads each input byte once.
#pragma once

#include <cstddef>

namespace nublo {

struct OrdinaryRun {
  std::size_t length = 0;            // bytes before the first 12 or 26
  std::size_t carriage_returns = 0;  // bytes 13 among them
};

// Copies the run of bytes other than 12 and 26 at the start of
// from[0, size) to `to`, which has room for `size` bytes; the bytes of `to`
// after the run may be overwritten too. Each byte of `from` is read once, so
// that the run, its count and its copy agree even when another program
// changes the bytes meanwhile.
OrdinaryRun copy_ordinary_run(const char* from, std::size_t size, char* to);

}  // namespace nublo
