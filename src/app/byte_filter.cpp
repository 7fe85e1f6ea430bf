/*
 * Filters as much input as both spans allow and reports how far it got in each, adding to counts
 * that last across calls. Ordinary runs go through copy_ordinary_run; the byte that ends a run is
 * handled here.
 */
#include "app/byte_filter.h"

#include <algorithm>

#include "app/byte_scan.h"

namespace nublo {

FilterStep ByteFilter::filter(std::span<const char> in, std::span<char> out) {
  FilterStep step;
  while (step.consumed < in.size()) {
    const std::size_t span = std::min(in.size() - step.consumed, out.size() - step.produced);
    if (span == 0) break;
    const OrdinaryRun run =
        copy_ordinary_run(in.data() + step.consumed, span, out.data() + step.produced);
    step.consumed += run.length;
    step.produced += run.length;
    counts_.lines_copied += run.carriage_returns;
    // The run stopped at the end of the input or of the room.
    if (run.length == span) continue;
    if (in[step.consumed] == 26) {
      ++counts_.eof_marks_removed;
    } else {
      // With a single byte of room the form feed stays unconsumed and uncounted.
      if (out.size() - step.produced < 2) break;
      out[step.produced] = '\r';
      out[step.produced + 1] = '\n';
      step.produced += 2;
      ++counts_.form_feeds_removed;
    }
    ++step.consumed;
  }
  return step;
}

}  // namespace nublo
