// ByteFilter: the byte job as a pure function over spans of bytes: every
// end-of-file mark (26) dropped, every form feed (12) written as CR LF, every
// other byte copied, and the three counts of what was done. No I/O: what the
// output holds after any prefix of the input is the filter of that prefix,
// and a copy of the filter is a mark of where it stood in its input, from
// which the input can be filtered again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nublo {

// The counts of a filtered text, exact: they never wrap.
struct FilterCounts {
  std::uint64_t lines_copied = 0;        // carriage returns (13) copied
  std::uint64_t eof_marks_removed = 0;   // bytes 26 dropped
  std::uint64_t form_feeds_removed = 0;  // bytes 12 written as CR LF
};

// How far one call of ByteFilter::filter() went.
struct FilterStep {
  std::size_t consumed = 0;  // input bytes handled
  std::size_t produced = 0;  // output bytes written for them
};

class ByteFilter {
 public:
  // The most output one input byte gives (a form feed's CR LF).
  static constexpr std::size_t max_output_per_byte = 2;

  ByteFilter() = default;
  /// A filter that goes on from a text whose counts were `counts`.
  explicit ByteFilter(const FilterCounts& counts) : counts_(counts) {}

  /// Filters `in` into `out`, in order, as far as the whole output of each
  /// byte fits: a form feed that finds room for only one byte is left
  /// unhandled, a mark after the last byte that fits is handled. `out` of
  /// max_output_per_byte times the input always holds it all.
  FilterStep filter(std::span<const char> in, std::span<char> out);

  const FilterCounts& counts() const { return counts_; }
  /// The input bytes it has handled in all, and the last of them (0 before
  /// the first).
  std::uint64_t taken() const { return taken_; }
  unsigned char last_byte() const { return last_byte_; }

 private:
  FilterCounts counts_;
  std::uint64_t taken_ = 0;
  unsigned char last_byte_ = 0;
};

}  // namespace nublo
