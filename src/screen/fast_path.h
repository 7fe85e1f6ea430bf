// FastPath: the screen run's copy at a block's width: blocks of the input go
// through the run's filter, the byte loop's own, into the output's batches;
// the counters are drawn by the byte loop's redraw from the filter's counts
// where the output is known to stand, and a batch that came back short is
// taken back to the put that fails, where the byte loop goes on. It leaves
// the same files, screen and failures as the byte loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "channels/channel_table.h"
#include "filter/byte_filter.h"
#include "screen/copy_turn.h"
#include "screen/run_state.h"

namespace nublo {

class Console;

class FastPath {
 public:
  // Input bytes of a file whose output is written as one batch. Writes of
  // this size cost the system little beside the copying, and the writer
  // thread is handed a batch fewer times (bench/compare.sh measures it).
  static constexpr std::size_t batch_input = 640 * 1024;

  // One turn of the byte loop, with the key poll when asked.
  using ByteTurn = std::function<CopyTurn(bool poll)>;

  FastPath(RunState& state, Console& console, ChannelTable& channels,
           const SpanChannels& span_channels, ByteTurn byte_turn);

  // Copies until the input ends, a key stops the copy (the abort message is
  // written), or the byte loop must do the rest (next). A signal's stop
  // leaves as SignalEnd, the counters drawn for every byte handled.
  CopyTurn run();

 private:
  // The batches, and after them (or after a key) the last one written.
  CopyTurn copy_and_write_out();
  CopyTurn copy_batches();
  CopyTurn copy_batch(bool& batching);
  // Filters a block of read-ahead bytes; stops early on a key.
  CopyTurn copy_block(std::string_view block);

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
  // reached, and their cells as the byte loop leaves them there: the ones
  // that the bytes since the fast path began touched are drawn.
  void show_counts(const CopyPoint& point);
  // After a batch: the batch handed over before it is waited for, and this
  // one is handed over in turn when the copy goes on, else written now.
  // False when the byte loop must do the rest of the copy.
  bool finish_batch(CopyTurn turn);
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
  ByteTurn byte_turn_;
  InputReader* const input_;
  OutputQueue& output_;
  // The counts and the read position when the fast path began.
  FilterCounts counts_at_start_;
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
