// CopyLoop: the copy of the input into the output, one step at a time. A
// step takes up to its width of the input's bytes, filters them through the
// run's filter, puts their output, draws the counters where the output is
// known to stand, and polls the keyboard. One byte wide it is the byte loop;
// a block wide (where both files take spans and the console is the
// terminal) it puts into the output's batches, and a batch that came back
// short sends the copy back to where that batch began, to filter the input
// again into room that ends at the put that fails. Every width leaves the
// same files, screen and failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "channels/channel_table.h"
#include "filter/byte_filter.h"
#include "screen/run_state.h"

namespace nublo {

class Console;

class CopyLoop {
 public:
  // The widest step, in input bytes: the keyboard is polled at least this
  // often.
  static constexpr std::size_t block_width = 16 * 1024;
  // The steps of a file's input whose output is written as one batch; at a
  // block's width 640 KiB, whose writes cost the system little beside the
  // copying, and the writer thread is handed a batch fewer times
  // (bench/compare.sh measures it). A pipe's batch is what one read gave.
  static constexpr std::size_t steps_per_batch = 40;
  static constexpr std::size_t batch_input = steps_per_batch * block_width;

  // Steps of up to `width` bytes; at 1 the byte loop alone.
  CopyLoop(RunState& state, Console& console, ChannelTable& channels,
           std::size_t width = block_width);

  // Copies until the input ends (true) or a key stops the copy (false): at
  // the key poll or during a wait on a pipe or a device, a KeyStop either
  // way, which is caught here and nowhere before. The abort message is
  // written then. A signal's stop leaves as SignalEnd, the counters drawn
  // for every byte handled.
  bool run();

 private:
  static constexpr std::int64_t no_limit = std::numeric_limits<std::int64_t>::max();

  // One step, with the key poll when `poll` is set (a key throws KeyStop),
  // taking no input from the read position `limit` on. False at the end of
  // the input.
  bool step(bool poll, std::int64_t limit = no_limit);
  // A step one byte wide: the end test, a read of one byte, its output
  // written, its counter redrawn.
  bool byte_step(bool poll);
  // A step a block wide: read-ahead bytes filtered straight into the
  // output's batch.
  bool block_step(bool poll, std::int64_t limit);

  // Steps a block wide from now on, when both files take spans and the
  // console is the terminal.
  void begin_blocks();
  void begin_batch();
  // Ends the batch being filled, handed to the writer's thread when
  // `behind`.
  void end_batch(bool behind);
  // What a batch's end, or a wait for it, means to the copy.
  void settle(const BatchWritten& written);
  void go_back(const ByteFilter& to);
  // The counters drawn as they stand at `to`, a mark of the run's filter.
  void show(const ByteFilter& to);
  // A key (`write_out`) or a signal ends the copy where it stands.
  void stop_here(bool write_out);

  RunState& state_;
  Console& console_;
  ChannelTable& channels_;
  const std::size_t width_;
  const std::size_t batch_input_;
  // Set while the steps are a block wide.
  InputReader* input_ = nullptr;
  OutputQueue* output_ = nullptr;
  // The mark of the run's filter whose counts the screen shows.
  ByteFilter shown_;
  // Input bytes taken into the batch being filled.
  std::size_t batch_taken_ = 0;
  // The batch is written on the writer's thread, and the input's next block
  // read on a thread of its own, only while the machine has CPUs to spare
  // for them.
  bool helpers_ = true;
};

// The operator's abort: "*** Aborted by Operator" on row 20 from column 19.
void write_abort_message(Console& console);

}  // namespace nublo
