// CopyTurn: how a step of the copy ended; and what the byte loop and the
// fast path share: the counters' count, the key poll, the abort message.
#pragma once

#include <cstdint>

namespace nublo {

class Console;

// key: the fast path's key poll saw a key; the fast path finishes its batch
// and the key leaves it as KeyStop, the one way a key stops the copy.
// no_room: the batch had no room for a span (it always has): the byte loop
// does the rest. output_failed: a batch did not go out whole, and the byte
// loop goes on from where it failed.
enum class CopyTurn { next, input_ended, key, output_failed, no_room };

// Counters count up by two's-complement addition, with no overflow test.
inline std::int16_t counted_up(std::int16_t count, std::uint64_t by = 1) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) +
                                   static_cast<std::uint16_t>(by));
}
inline std::int32_t counted_up(std::int32_t count, std::uint64_t by = 1) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) +
                                   static_cast<std::uint32_t>(by));
}

// The key poll: whether the operator has typed a key, which it takes.
bool key_pressed(Console& console);

// The operator's abort: "*** Aborted by Operator" on row 20 from column 19.
void write_abort_message(Console& console);

}  // namespace nublo
