// CopyLoop: the copy of the input into the output: one byte a turn, each
// dropped, replaced or copied and its counter redrawn, and the keyboard
// polled after it; and a fast path that handles runs of ordinary bytes at
// once and leaves the same files, screen and failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/run_state.h"
#include "channels/channel_table.h"
#include "console/screen.h"

namespace nublo {

class Console;

// The operator's abort: "*** Aborted by Operator" on row 20 from column 19.
void write_abort_message(Console& console);

// Whether the copy may take its fast path; the byte loop is what it must
// always match.
enum class CopyPath { fastest, byte_by_byte };

class CopyLoop {
 public:
  // Input bytes of a file whose output the fast path writes as one batch.
  // Writes of this size cost the system little beside the copying, and the
  // writer thread is handed a batch fewer times (bench/compare.sh measures
  // it).
  static constexpr std::size_t batch_input = 640 * 1024;

  CopyLoop(RunState& state, Console& console, ChannelTable& channels,
           CopyPath path = CopyPath::fastest);

  // Copies until the input ends (true) or a key stops the copy (false): at
  // the key poll, or during a wait on a pipe or a device (KeyAtWait). The
  // abort message is written then.
  bool run();

 private:
  // output_failed: a batch handed over did not go out whole, and the copy
  // has gone on from where that left it.
  enum class Turn { next, input_ended, key, output_failed };

  // One turn of the byte loop: the end test, a read of one byte, its
  // handling, and the key poll when `poll` is set.
  Turn byte_turn(bool poll);
  void handle_byte();
  // The key poll; on a key the abort message is written.
  bool key_stops_copy();

  // The input's reader and the output's writer, when the fast path may be
  // taken.
  std::optional<SpanChannels> fast_path_channels();
  Turn copy_fast(const SpanChannels& channels);
  Turn copy_batches();
  Turn copy_batch(bool& batching);
  // Handles a block of read-ahead bytes; stops early on a key.
  Turn copy_block(std::string_view block);
  void copy_ordinary_bytes(std::span<const char> copied, std::size_t carriage_returns);
  void redraw_lines_copied();

  // The copy's side of a full disk (where the failing put lies is the
  // output ChannelWriter's to say). Each batch begins at a checkpoint; when a
  // batch does not go out whole the copy goes back to one, and when the
  // failing put lies in that batch, copies it again byte by byte to fail
  // there.

  // What the copy goes back to when a batch of output met a full disk: the
  // state where a batch began.
  struct Checkpoint {
    std::int64_t read_position = 0;
    std::int64_t output_count = 0;
    std::int32_t lines_copied = 0;
    std::int16_t eof_marks_removed = 0;
    std::int16_t form_feeds_removed = 0;
    Screen screen;
  };
  void take_checkpoint(Checkpoint& checkpoint);
  void return_to_checkpoint(const Checkpoint& checkpoint);
  // After a batch: the batch handed over before it is settled, and this one
  // is handed over in turn when the copy goes on, else written out. False
  // when the byte loop must do the rest of the copy.
  bool finish_batch(Turn turn);
  bool settle_handed_over();
  bool commit();
  // What follows a batch, begun at `checkpoint`, that did not go out whole.
  bool after_short_batch(ChannelWriter::Commit outcome, const Checkpoint& checkpoint);

  RunState& state_;
  Console& console_;
  ChannelTable& channels_;
  bool lines_redraw_due_ = false;
  bool last_was_ordinary_ = false;
  CopyPath path_;
  // The fast path's input and output, while it runs.
  InputReader* input_ = nullptr;
  ChannelWriter* output_ = nullptr;
  // Where the batch being filled began, and where the one handed over did.
  Checkpoint checkpoint_;
  Checkpoint handed_over_checkpoint_;
  bool handed_over_ = false;
};

}  // namespace nublo
