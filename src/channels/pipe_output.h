// PipeOutput: a named pipe as a channel's output, open non-blocking: it
// takes each write request whole or not at all, its text goes out 512 bytes
// at a time or in the copy's batches, always on the run's thread, and every
// wait for room watches the keyboard and the stop (PipeWaits). Once bytes
// are lost, nothing after them reaches it.
#pragma once

#include "channels/output_target.h"

namespace nublo {

class PipeWaits;

class PipeOutput : public OutputTarget {
 public:
  PipeOutput(int handle, PipeWaits& waits) : OutputTarget(handle), waits_(&waits) {}

  /// What waits goes out first when the request does not fit beside it.
  RequestRule request_rule() const override { return {.way = RequestWay::whole}; }
  /// 512 bytes, whatever the pipe took before.
  std::size_t room(std::int64_t) const override { return output_buffer_size; }
  /// A wait on the writer's thread could not be ended by a key.
  BatchWay batch_way() const override { return BatchWay::run_thread; }
  /// A reader that has left: a device error, and the channel closes.
  WriteFailure failure_of(const WriteResult& result) const override;
  /// What the pipe has room for, waiting for more. Throws KeyStop or
  /// SignalEnd when a key or a stop ends a wait, what is left still
  /// waiting in `bytes`, for the end.
  WriteFailure write_out(OutputBytes& bytes) override;

 private:
  bool still_takes_bytes() const override { return !closed_; }

  PipeWaits* waits_;
  // The pipe has dropped bytes (the drain at the end was over, or its reader
  // left): nothing after them may reach it.
  bool closed_ = false;
};

}  // namespace nublo
