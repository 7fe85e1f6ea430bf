/*
 * Alternates bulk copies of ordinary runs with single special bytes until the input or the room
 * ends; counts and position carry over between calls.
 */
#include "filter/byte_filter.h"

#include <algorithm>

#include "filter/byte_scan.h"

namespace nublo {

FilterStep ByteFilter::filter(std::span<const char> in, std::span<char> out) {
  FilterStep step;
  while (step.consumed < in.size()) {
    const std::size_t span = std::min(in.size() - step.consumed, out.size() - step.produced);
    if (span > 0) {
      const OrdinaryRun run =
          copy_ordinary_run(in.data() + step.consumed, span, out.data() + step.produced);
      step.consumed += run.length;
      step.produced += run.length;
      counts_.lines_copied += run.carriage_returns;
      // Without this, the read of in[step.consumed] below would pass the input's end.
      if (step.consumed == in.size()) break;
    }
    // A special byte, or an ordinary one with no room left. A mark needs
    // no room.
    const char byte = in[step.consumed];
    if (byte == 26) {
      ++counts_.eof_marks_removed;
    } else if (byte == 12 && out.size() - step.produced >= 2) {
      out[step.produced] = '\r';
      out[step.produced + 1] = '\n';
      step.produced += 2;
      ++counts_.form_feeds_removed;
    } else {
      // With room for 2, bytes 97, 26, 12 stop here: consumed 2, produced 1, the form feed
      // untaken.
      break;
    }
    ++step.consumed;
  }
  // When nothing was taken, index consumed - 1 would wrap; last_byte_ keeps its earlier value.
  if (step.consumed > 0) {
    taken_ += step.consumed;
    last_byte_ = static_cast<unsigned char>(in[step.consumed - 1]);
  }
  return step;
}

}  // namespace nublo
