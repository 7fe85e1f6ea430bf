// ChannelWriter: the writing side of a text output channel: its kind of
// output (an OutputTarget: a file, a named pipe, a character device, the
// terminal the run draws on, the null device), chosen when the channel is
// opened, which alone writes to it and says how a write request is put; and
// the queue of the bytes on their way there (OutputQueue), which the copy
// reaches through batches().
// It writes on a handle its channel owns; the channel ends the writer before
// it closes the handle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "channels/output_queue.h"
#include "channels/output_target.h"

namespace nublo {

class PipeWaits;

// What the open found a channel's output to be.
enum class WriteTarget : std::uint8_t {
  file,
  named_pipe,   // open non-blocking, its waits for room made in OutputLinks::waits
  device,       // a character device, open non-blocking, waits as a named pipe's
  console,      // the terminal the run draws on: its bytes go to OutputLinks::show
  null_device,  // written as a file is
};

// What some kinds of output need besides their descriptor.
struct OutputLinks {
  PipeWaits* waits = nullptr;                       // a named pipe's or a device's
  std::function<void(std::string_view)> show = {};  // the console's
};

/// The kind of output `target` for `handle`, with what it needs from
/// `links`. Throws RunFailure 7 when there is no memory for it.
std::unique_ptr<OutputTarget> output_target(int handle, WriteTarget target, OutputLinks links = {});

class ChannelWriter {
 public:
  /// Throws RunFailure 7 when there is no room for its buffer.
  explicit ChannelWriter(std::unique_ptr<OutputTarget> target);
  /// A writer for output_target(handle, target, links).
  ChannelWriter(int handle, WriteTarget target, OutputLinks links = {})
      : ChannelWriter(output_target(handle, target, std::move(links))) {}
  ChannelWriter(const ChannelWriter&) = delete;
  ChannelWriter& operator=(const ChannelWriter&) = delete;

  /// One write request: the text's bytes, then CR LF when `line_end` is
  /// set, put as the output's RequestRule says: a device gets them when the
  /// request ends (the null device as a file does; the console shows them),
  /// and never gets the end-of-file mark. A write that comes back short
  /// fails as a full disk (as a device error on a device), and so does the
  /// put that a full disk met by a batch fails at; a write the system
  /// refuses fails with its failure. Throws RunFailure.
  ///
  /// A pipe or a device takes a request whole or not at all: when a wait
  /// for room comes first and a key or a stop ends it, nothing of the
  /// request is put and KeyStop or SignalEnd is thrown; what waited before
  /// stays, for the end.
  /// A pipe whose reader has left fails as a device error, and the channel
  /// is closed: the reader has kept what it took.
  void put_request(std::string_view text, bool line_end);
  /// After a failure of put_request() or batch(): whether the channel is to be
  /// closed, the bytes written staying in the file. A refused write leaves
  /// it open.
  bool closes_channel() const { return queue_.closes_channel(); }
  /// Whether the copy's batches can be used: not on a device that gets
  /// each request when it ends.
  bool takes_batches() const { return target_->batch_way() != BatchWay::none; }
  /// OutputQueue::batch().
  void batch(bool on) { queue_.batch(on); }
  /// The copy's way to the batches: room, end, wait.
  OutputQueue& batches() { return queue_; }

  /// For the close: the bytes not yet written go out, and the close fails as the
  /// last write-out fails; the channel is closed then whatever the failure.
  void write_out_for_close() { queue_.write_out_for_close(); }
  /// At the end of the run, when nothing may fail any more: the bytes not yet written are
  /// written out, and nothing is said of how that went.
  void write_out_quietly() noexcept { queue_.write_out_quietly(); }
  /// The channel is about to close its descriptor (OutputTarget::before_close()).
  void before_close() noexcept { target_->before_close(); }

 private:
  void put_bytes(std::string_view text, bool line_end);

  std::unique_ptr<OutputTarget> target_;
  // The output's rule for a request, which never changes.
  RequestRule rule_;
  OutputQueue queue_;
};

}  // namespace nublo
