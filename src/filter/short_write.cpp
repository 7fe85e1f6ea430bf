#include "filter/short_write.h"

#include <algorithm>

namespace nublo {

// The output goes into a small room over and over, its bytes not kept: a
// form feed whose CR LF the scratch cannot hold is taken by the next round,
// as one room of `taken` bytes would take it.
ShortWriteSettled settle_short_write(const ByteFilter& before, std::span<const char> block,
                                     std::size_t taken) {
  ShortWriteSettled settled{before, 0};
  char scratch[4096];
  std::size_t produced = 0;
  while (settled.consumed < block.size()) {
    const std::size_t room = std::min(taken - produced, sizeof scratch);
    const FilterStep step =
        settled.filter.filter(block.subspan(settled.consumed), std::span<char>(scratch, room));
    settled.consumed += step.consumed;
    produced += step.produced;
    // A round that takes nothing met the end of the room `taken` gives: a
    // room of the scratch's size holds the output of any byte.
    if (step.consumed == 0) break;
  }
  return settled;
}

}  // namespace nublo
