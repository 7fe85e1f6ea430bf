// CopyLoop: the copy of the input into the output: one byte a turn, each
// dropped, replaced or copied and its counter redrawn, and the keyboard
// polled after it; and a fast path that handles runs of ordinary bytes at
// once and leaves the same files, screen and failures.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "console/screen.h"
#include "filter/run_sequence.h"

namespace nublo {

class Console;
class ChannelTable;

// Whether the copy may take its fast path; the byte loop is what it must
// always match.
enum class CopyPath { fastest, byte_by_byte };

class CopyLoop {
 public:
  CopyLoop(RunState& state, Console& console, ChannelTable& channels,
           CopyPath path = CopyPath::fastest);

  // Copies until the input ends (true) or a key stops the copy (false); the
  // abort message is written then.
  bool run();

 private:
  enum class Turn { next, input_ended, key };

  // One turn of the byte loop: the end test, a read of one byte, its
  // handling, and the key poll when `poll` is set.
  Turn byte_turn(bool poll);
  void handle_byte();
  // The key poll; on a key the abort message is written.
  bool key_stops_copy();

  bool fast_path_possible() const;
  Turn copy_fast();
  // Handles a block of read-ahead bytes; stops early on a key.
  Turn copy_block(std::string_view block);
  void copy_ordinary_bytes(std::span<const char> copied, std::size_t carriage_returns);
  void redraw_lines_copied();

  // What the copy goes back to when a batch of output met a full disk.
  struct Checkpoint {
    std::int64_t read_position = 0;
    std::int64_t output_count = 0;
    std::int32_t lines_copied = 0;
    std::int16_t eof_marks_removed = 0;
    std::int16_t form_feeds_removed = 0;
  };
  void take_checkpoint();
  void return_to_checkpoint();
  bool commit();

  RunState& s_;
  Console& console_;
  ChannelTable& channels_;
  bool lines_redraw_due_ = false;
  bool last_was_ordinary_ = false;
  CopyPath path_;
  Checkpoint checkpoint_;
  Screen checkpoint_screen_;
};

}  // namespace nublo
