// BatchOutput: the copy's one way to the output channel while it batches:
// the room to fill, a batch written now or on the writer's thread while the
// next fills, the wait for that one, and, after a write that came back
// short, the output taken back to where the copy goes on from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "channels/channel_writer.h"

namespace nublo {

class BatchOutput {
 public:
  explicit BatchOutput(ChannelWriter& writer) : writer_(&writer) {}

  /// Where bytes can be put straight into the batch, and how many: room
  /// for `wanted` bytes more, up to the output of CopyLoop's batch of
  /// input with every form feed doubled; less only when there is no memory
  /// for it. Nothing after a write that came back short.
  std::span<char> space(std::size_t wanted) { return writer_->batch_space(wanted); }
  /// Takes the first `count` bytes of space() as put.
  void appended(std::size_t count) { writer_->batch_appended(count); }
  /// Bytes put so far in this run, written or not.
  std::int64_t output_count() const { return writer_->output_count(); }

  /// Writes the batch now, once the one handed over is known to be out.
  BatchWritten write() { return writer_->write_batch_now(); }
  /// Hands the batch to the writer's thread, and the next one fills
  /// meanwhile. False when it cannot be (a pipe, no memory for a second
  /// buffer): write() it then.
  bool hand_over() { return writer_->hand_over_batch(); }
  /// Waits for the batch handed over. When it did not go out whole, the
  /// batch filled since is dropped.
  BatchWritten wait() { return writer_->wait_for_batch(); }
  /// After a short write: `count` bytes of the run's text count as put, so
  /// that the put with index fails_at fails when it comes.
  void take_back(std::int64_t count) { writer_->take_back(count); }

 private:
  ChannelWriter* writer_;
};

}  // namespace nublo
