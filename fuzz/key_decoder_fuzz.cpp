// Fuzzes the terminal key decoder: any byte stream, fed in pieces with the
// wait for the rest of a sequence ending at chosen points, gives only keys a
// PC keyboard has; a wait that ends with nothing pending gives nothing; and
// streams without ESC (printable ASCII, control bytes, well-formed UTF-8)
// give exactly their characters.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/pc_key.h"
#include "fuzz_support.h"
#include "terminal/key_decoder.h"
#include "text/cp437.h"

namespace nublo {
namespace {

// The scan codes of the extended keys: F1-F12 with every modifier, the grey
// editing keys alone, with Ctrl and with Alt, Tab with Shift, Ctrl or Alt,
// Ctrl+2, Ctrl+PrtSc, Alt with a letter, a top-row key, a punctuation key,
// Esc, Backspace or Enter.
constexpr std::array<bool, 256> make_extended_codes() {
  std::array<bool, 256> valid{};
  auto range = [&valid](int first, int last) {
    for (int c = first; c <= last; ++c) valid[static_cast<std::size_t>(c)] = true;
  };
  range(59, 68);    // F1-F10
  range(84, 113);   // F1-F10 with Shift, Ctrl, Alt
  range(133, 140);  // F11, F12 alone and with Shift, Ctrl, Alt
  for (int c : {71, 72, 73, 75, 77, 79, 80, 81, 82, 83}) range(c, c);            // grey keys
  for (int c : {119, 141, 132, 115, 116, 117, 145, 118, 146, 147}) range(c, c);  // with Ctrl
  for (int c : {151, 152, 153, 155, 157, 159, 160, 161, 162, 163}) range(c, c);  // with Alt
  for (int c : {15, 148, 165}) range(c, c);                        // Shift+Tab, Ctrl+Tab, Alt+Tab
  range(3, 3);                                                     // Ctrl+2
  range(114, 114);                                                 // Ctrl+PrtSc
  range(16, 25);                                                   // Alt+Q .. Alt+P
  range(30, 38);                                                   // Alt+A .. Alt+L
  range(44, 50);                                                   // Alt+Z .. Alt+M
  range(120, 131);                                                 // Alt+1 .. Alt+=
  for (int c : {26, 27, 39, 40, 41, 43, 51, 52, 53}) range(c, c);  // Alt+[ ] ; ' ` \ , . /
  for (int c : {1, 14, 28}) range(c, c);  // Alt+Esc, Alt+Backspace, Alt+Enter
  return valid;
}

constexpr std::array<bool, 256> extended_codes = make_extended_codes();

bool valid_key(PcKey key) {
  // A character key has a byte from 1 to 255; byte 0 is never one.
  return key.extended ? extended_codes[key.code] : key.code != 0;
}

struct Config {
  std::uint8_t erase;
  bool utf8;
};
constexpr Config configs[] = {{127, true}, {8, true}, {127, false}, {8, false}};

// A small generator, seeded from the input, for the points where the wait
// ends: the same input always splits the same way.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

std::uint64_t hash_of(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

enum class Waits { at_end, after_every_byte, random };

void collect(const KeyBatch& batch, std::size_t most, std::vector<PcKey>& keys) {
  NUBLO_FUZZ_CHECK(batch.count <= most);
  for (const PcKey key : batch) {
    NUBLO_FUZZ_CHECK(valid_key(key));
    keys.push_back(key);
  }
}

// Feeds the stream, ending the wait at the chosen points, and checks every
// step; returns the keys in order.
std::vector<PcKey> decode(const std::vector<std::uint8_t>& stream, Config config, Waits waits,
                          std::uint64_t seed) {
  KeyDecoder decoder(config.erase, config.utf8);
  SplitMix random{seed};
  std::vector<PcKey> keys;
  auto wait_ends = [&] {
    const bool was_pending = decoder.pending();
    const KeyBatch batch = decoder.flush_pending();
    collect(batch, 1, keys);
    NUBLO_FUZZ_CHECK(!decoder.pending());
    if (!was_pending) NUBLO_FUZZ_CHECK(batch.empty());
  };
  for (const std::uint8_t byte : stream) {
    collect(decoder.feed(byte), 2, keys);
    if (waits == Waits::after_every_byte || (waits == Waits::random && random.next() % 4 == 0)) {
      wait_ends();
    }
  }
  wait_ends();
  return keys;
}

std::vector<PcKey> decode_all_ways(const std::vector<std::uint8_t>& stream, Config config,
                                   std::uint64_t seed) {
  const std::vector<PcKey> keys = decode(stream, config, Waits::at_end, seed);
  decode(stream, config, Waits::after_every_byte, seed);
  decode(stream, config, Waits::random, seed);
  return keys;
}

// Appends the UTF-8 form of a code point.
void put_utf8(char32_t c, std::vector<std::uint8_t>& out) {
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  }
}

// Bytes 1 to 127 other than ESC: each is one character key, its own byte,
// except that the erase character is Backspace (8) and the other of 8 and 127
// is Ctrl+Backspace (127).
void check_plain_bytes(const std::uint8_t* data, std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> printable;
  std::vector<std::uint8_t> controls;
  for (std::size_t i = 0; i < size; ++i) {
    printable.push_back(static_cast<std::uint8_t>(32 + data[i] % 95));
    const auto b = static_cast<std::uint8_t>(1 + data[i] % 127);
    controls.push_back(b == 27 ? std::uint8_t{'['} : b);
  }
  for (const Config config : configs) {
    const std::vector<PcKey> keys = decode_all_ways(printable, config, seed);
    NUBLO_FUZZ_CHECK(keys.size() == printable.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
      NUBLO_FUZZ_CHECK(keys[i] == char_key(printable[i]));

    const std::vector<PcKey> control_keys = decode_all_ways(controls, config, seed);
    NUBLO_FUZZ_CHECK(control_keys.size() == controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
      std::uint8_t expected = controls[i];
      // 8 is Ctrl+H, Backspace; 127 is Ctrl+Backspace only where 8 is the
      // erase character.
      if (expected == 127 && config.erase != 8) expected = 8;
      NUBLO_FUZZ_CHECK(control_keys[i] == char_key(expected));
    }
  }
}

// Well-formed UTF-8: each character that code page 437 has is its byte, a C1
// control gives nothing, and every other character is '?'.
void check_utf8(const std::uint8_t* data, std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> stream;
  std::vector<PcKey> expected;
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    char32_t c = static_cast<char32_t>((data[i] << 16 | data[i + 1] << 8 | data[i + 2]) % 0x110000);
    if (c < 0x80) c += 0x80;                     // no ASCII: that has its own check
    if (c >= 0xD800 && c <= 0xDFFF) c -= 0x800;  // no surrogate
    put_utf8(c, stream);
    if (c >= 0xA0) expected.push_back(char_key(cp437_byte_for(c).value_or('?')));
  }
  for (const std::uint8_t erase : {std::uint8_t{127}, std::uint8_t{8}}) {
    NUBLO_FUZZ_CHECK(decode_all_ways(stream, {erase, true}, seed) == expected);
  }
}

}  // namespace
}  // namespace nublo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nublo;
  // The decoder's state spans one sequence of a few bytes: a longer stream
  // adds nothing but time, so only its first bytes are taken.
  size = std::min<std::size_t>(size, 256);
  const std::uint64_t seed = hash_of(data, size);
  const std::vector<std::uint8_t> stream(data, data + size);
  for (const Config config : configs) decode_all_ways(stream, config, seed);
  check_plain_bytes(data, size, seed);
  check_utf8(data, size, seed);
  return 0;
}
