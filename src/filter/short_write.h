// The one rule for a write that the output took only part of: the counts
// are those of the input's prefix whose output the output took, found by
// filtering the block again from the mark where it began.
#pragma once

#include <cstddef>
#include <span>

#include "filter/byte_filter.h"

namespace nublo {

// Where a short write leaves the copy: the filter as it stands after the
// prefix of the block whose output is the `taken` bytes the output took,
// and how many input bytes that prefix is. `before` is the filter's mark at
// the start of the block; the block's output is not needed again.
struct ShortWriteSettled {
  ByteFilter filter;
  std::size_t consumed = 0;
};

/// Filters `block` again from `before` as far as `taken` output bytes
/// reach, as one filter() into room of `taken` bytes does: a form feed
/// whose CR LF does not fit is not taken, a mark after the last byte that
/// fits is.
ShortWriteSettled settle_short_write(const ByteFilter& before, std::span<const char> block,
                                     std::size_t taken);

}  // namespace nublo
