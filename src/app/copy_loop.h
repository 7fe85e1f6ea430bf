// CopyLoop: the copy of the input into the output: one byte a turn, each
// dropped, replaced or copied and its counter redrawn, and the keyboard
// polled after it; and a fast path that filters spans of bytes at once and
// leaves the same files, screen and failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/byte_filter.h"
#include "app/run_state.h"
#include "channels/channel_table.h"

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
  // no_room: the batch had no room for a span (it always has): the byte
  // loop does the rest.
  enum class Turn { next, input_ended, key, output_failed, no_room };

  // One turn of the byte loop: the end test, a read of one byte, its
  // handling, and the key poll when `poll` is set.
  Turn byte_turn(bool poll);
  void handle_byte();
  bool key_pressed();
  // The key poll; on a key the abort message is written.
  bool key_stops_copy();

  // The fast path. The filter's counts say what the copy has done since the
  // fast path began; the counters and their cells on the screen are made
  // from them.
  std::optional<SpanChannels> fast_path_channels();
  Turn copy_fast(const SpanChannels& channels);
  Turn copy_batches();
  Turn copy_batch(bool& batching);
  // Filters a block of read-ahead bytes; stops early on a key.
  Turn copy_block(std::string_view block);

  // A point of the copy: all it needs to go back there, or to show where it
  // stands.
  struct CopyPoint {
    std::int64_t read_position = 0;
    std::int64_t output_count = 0;
    FilterCounts counts;
    std::int16_t last_byte = 0;
  };
  CopyPoint here() const;
  // The counters as they stand at `point`, which the output is known to have
  // reached, and their cells as the byte loop leaves them there: only what
  // changed since the fast path began is drawn, the counter of the last
  // byte last, so that the cursor is where its redraw leaves it.
  void show_counts(const CopyPoint& point);
  // After a batch: the batch handed over before it is waited for, and this
  // one is handed over in turn when the copy goes on, else written now.
  // False when the byte loop must do the rest of the copy.
  bool finish_batch(Turn turn);
  bool wait_for_handed_over();
  bool write_batch();
  // What follows a batch, begun at `start` and ending at the read position
  // `end`, that did not go out whole: the copy goes back to the put that
  // fails, and the byte loop fails there; a refused write fails at once.
  bool after_short_batch(const BatchWritten& written, const CopyPoint& start, std::int64_t end);
  // Filters the input again from `start`, no further than `end` and than
  // the output `fails_at` lets through, and goes on from there.
  void take_back(const CopyPoint& start, std::int64_t end, std::int64_t fails_at);

  RunState& state_;
  Console& console_;
  ChannelTable& channels_;
  CopyPath path_;
  // The fast path's input and output, while it runs.
  InputReader* input_ = nullptr;
  std::optional<BatchOutput> output_;
  ByteFilter filter_;
  // The counters and the read position when the fast path began.
  std::int32_t lines_at_start_ = 0;
  std::int16_t eof_marks_at_start_ = 0;
  std::int16_t form_feeds_at_start_ = 0;
  std::int64_t position_at_start_ = 0;
  // The last byte the filter took.
  std::int16_t last_byte_ = 0;
  // Where the batch being filled began, and where the one handed over did.
  CopyPoint current_start_;
  CopyPoint handed_over_start_;
  bool handed_over_ = false;
  // The input's next block is read, and the output's batch written, on
  // threads of their own while the copy goes on: only while the machine
  // has CPUs to spare for them.
  bool helpers_ = true;
};

}  // namespace nublo
