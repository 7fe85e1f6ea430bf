// Fuzzes the byte filter: however the input is cut into calls and however
// little room each call has, the output and the three counts are those of
// the byte job done one byte at a time, and the filter never writes past its
// room.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/byte_filter.h"
#include "fuzz_support.h"

namespace nublo {
namespace {

// The byte job one byte at a time.
std::string plain_output(std::string_view input, FilterCounts& counts) {
  std::string output;
  for (const char byte : input) {
    if (byte == 26) {
      ++counts.eof_marks_removed;
    } else if (byte == 12) {
      output += "\r\n";
      ++counts.form_feeds_removed;
    } else {
      output += byte;
      if (byte == 13) ++counts.lines_copied;
    }
  }
  return output;
}

}  // namespace
}  // namespace nublo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nublo;
  fuzz::ByteReader script(data, size);
  // The first bytes say how the input is cut and how much room each call
  // gets; the rest is the input.
  const std::size_t cut = 1 + script.byte() % 64;
  const std::size_t room_step = script.byte() % 130;
  const std::string_view input = script.bytes(size);

  ByteFilter filter;
  std::string output;
  std::vector<char> room(2 * cut + 16);
  std::size_t at = 0;
  for (std::size_t turn = 0; at < input.size(); ++turn) {
    const std::string_view piece = input.substr(at, cut);
    // At least enough room for any one byte, so every turn goes on.
    const std::size_t given = 2 + (turn * room_step) % (2 * piece.size() + 1);
    std::fill(room.begin(), room.end(), '#');
    const FilterStep step = filter.filter(piece, std::span<char>(room.data(), given));
    NUBLO_FUZZ_CHECK(step.produced <= given);
    NUBLO_FUZZ_CHECK(step.consumed > 0);
    for (std::size_t i = given; i < room.size(); ++i) NUBLO_FUZZ_CHECK(room[i] == '#');
    output.append(room.data(), step.produced);
    at += step.consumed;
  }
  FilterCounts expected;
  NUBLO_FUZZ_CHECK(output == plain_output(input, expected));
  NUBLO_FUZZ_CHECK(filter.counts().lines_copied == expected.lines_copied);
  NUBLO_FUZZ_CHECK(filter.counts().eof_marks_removed == expected.eof_marks_removed);
  NUBLO_FUZZ_CHECK(filter.counts().form_feeds_removed == expected.form_feeds_removed);
  return 0;
}
