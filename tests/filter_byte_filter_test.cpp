#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "filter/byte_filter.h"

namespace nublo {
namespace {

// The byte job one byte at a time, as plainly as it can be said: what the
// filter must match for every input and every room.
struct Reference {
  std::string output;
  FilterCounts counts;
  std::size_t consumed = 0;
};

Reference reference(const std::string& input, std::size_t room) {
  Reference r;
  for (const char byte : input) {
    const std::string out = byte == 26 ? "" : byte == 12 ? "\r\n" : std::string(1, byte);
    if (r.output.size() + out.size() > room) break;
    r.output += out;
    if (byte == 26) ++r.counts.eof_marks_removed;
    if (byte == 12) ++r.counts.form_feeds_removed;
    if (byte == 13) ++r.counts.lines_copied;
    ++r.consumed;
  }
  return r;
}

void expect_matches_reference(const std::string& input, std::size_t room) {
  SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes, room " + std::to_string(room));
  ByteFilter filter;
  std::vector<char> out(room + 64, '#');
  const FilterStep step = filter.filter(input, std::span<char>(out.data(), room));
  const Reference r = reference(input, room);
  EXPECT_EQ(step.consumed, r.consumed);
  EXPECT_EQ(std::string(out.data(), step.produced), r.output);
  EXPECT_EQ(filter.counts().lines_copied, r.counts.lines_copied);
  EXPECT_EQ(filter.counts().eof_marks_removed, r.counts.eof_marks_removed);
  EXPECT_EQ(filter.counts().form_feeds_removed, r.counts.form_feeds_removed);
  // Where it stands in its input: the bytes handled, the last of them.
  EXPECT_EQ(filter.taken(), r.consumed);
  EXPECT_EQ(filter.last_byte(),
            r.consumed == 0 ? 0 : static_cast<unsigned char>(input[r.consumed - 1]));
  EXPECT_EQ(std::string(out.data() + room, 64), std::string(64, '#')) << "wrote past its room";
}

// Inputs where the special bytes stand at the edges that matter: first,
// last, side by side, and across the widths the scan works in.
TEST(ByteFilter, MatchesTheByteLoopOnEdgeInputs) {
  const std::string cases[] = {
      "",
      "\x0c",
      "\x1a",
      "\r",
      "plain text with no special byte at all, longer than one vector of scan",
      "\x0c\x0c\x1a\x1a\r\r\x0c",
      std::string(63, 'a') + "\x0c" + std::string(64, 'b') + "\x1a\r",
      std::string(200, '\r') + "\x1a",
      std::string("nul\0inside\x0b\x0d\x1b", 14),
  };
  for (const std::string& input : cases) {
    expect_matches_reference(input, input.size() * ByteFilter::max_output_per_byte);
  }
}

// A room that ends anywhere, also between the CR and the LF of a form
// feed, stops the filter before the byte whose output does not fit.
TEST(ByteFilter, StopsBeforeAByteWhoseOutputDoesNotFit) {
  const std::string input =
      "ab\x0c"
      "cd\x1a\x0c\x0c"
      "e\r";
  for (std::size_t room = 0; room <= 2 * input.size(); ++room)
    expect_matches_reference(input, room);
}

// Random inputs, dense in special bytes, at random rooms; and the counts,
// the bytes taken and the last of them go on from one call to the next (a
// call that takes nothing keeps the last byte).
TEST(ByteFilter, MatchesTheByteLoopOnRandomInputs) {
  std::mt19937 random(20261225);
  const char alphabet[] = {'a', '\r', '\n', '\x0c', '\x1a', '\x00', '\xff', 'z'};
  for (int round = 0; round < 300; ++round) {
    std::string input(random() % 700, 'x');
    for (char& byte : input) byte = alphabet[random() % sizeof alphabet];
    expect_matches_reference(input, random() % (2 * input.size() + 1));
  }

  ByteFilter filter;
  std::vector<char> out(16);
  filter.filter(std::string_view("\r\x0c\x1a"), out);
  filter.filter(std::string_view("\r\r\x1a"), out);
  EXPECT_EQ(filter.counts().lines_copied, 3u);
  EXPECT_EQ(filter.counts().eof_marks_removed, 2u);
  EXPECT_EQ(filter.counts().form_feeds_removed, 1u);
  EXPECT_EQ(filter.taken(), 6u);
  EXPECT_EQ(filter.last_byte(), 26);
  EXPECT_EQ(filter.filter(std::string_view("q"), std::span<char>()).consumed, 0u);
  EXPECT_EQ(filter.taken(), 6u);
  EXPECT_EQ(filter.last_byte(), 26);
}

// Counts past what 16 bits hold stay exact: 70,000 marks and form feeds and
// 140,000 carriage returns, in calls of many sizes.
TEST(ByteFilter, CountsPastSixteenBitsStayExact) {
  std::string input;
  for (int i = 0; i < 70000; ++i) input += "\x1a\r\x0c\r";
  ByteFilter filter;
  std::vector<char> out(input.size() * ByteFilter::max_output_per_byte);
  std::size_t at = 0;
  std::size_t produced = 0;
  for (std::size_t piece = 1; at < input.size(); piece = piece * 3 % 9973 + 1) {
    const std::size_t size = std::min(piece, input.size() - at);
    const FilterStep step =
        filter.filter({input.data() + at, size}, {out.data() + produced, out.size() - produced});
    ASSERT_EQ(step.consumed, size);
    at += size;
    produced += step.produced;
  }
  EXPECT_EQ(filter.counts().eof_marks_removed, 70000u);
  EXPECT_EQ(filter.counts().form_feeds_removed, 70000u);
  // The CR of a form feed's CR LF is written, not copied: it is no line.
  EXPECT_EQ(filter.counts().lines_copied, 140000u);
  EXPECT_EQ(produced, 70000u * 4);
}

}  // namespace
}  // namespace nublo
