// CopyLoop: the copy of the input into the output: one byte a turn through
// the run's filter, its output written and its counter redrawn, and the
// keyboard polled after it. Where both files take spans it hands the copy
// to the FastPath, the same filter at a block's width, which leaves the
// same files, screen and failures.
#pragma once

#include <cstddef>
#include <optional>

#include "channels/channel_table.h"
#include "screen/copy_turn.h"
#include "screen/fast_path.h"
#include "screen/run_state.h"

namespace nublo {

class Console;

// Whether the copy may take its fast path; the byte loop is what it must
// always match.
enum class CopyPath { fastest, byte_by_byte };

class CopyLoop {
 public:
  // Input bytes of a file whose output the fast path writes as one batch.
  static constexpr std::size_t batch_input = FastPath::batch_input;

  CopyLoop(RunState& state, Console& console, ChannelTable& channels,
           CopyPath path = CopyPath::fastest);

  // Copies until the input ends (true) or a key stops the copy (false): at
  // the key poll or during a wait on a pipe or a device, a KeyStop either
  // way. The abort message is written then.
  bool run();

 private:
  // One turn of the byte loop: the end test, a read of one byte, its
  // handling, and the key poll when `poll` is set (a key throws KeyStop).
  CopyTurn byte_turn(bool poll);
  void handle_byte();
  // The input's reader and the output's batches, when the fast path may be
  // taken.
  std::optional<SpanChannels> fast_path_channels();

  RunState& state_;
  Console& console_;
  ChannelTable& channels_;
  CopyPath path_;
};

}  // namespace nublo
