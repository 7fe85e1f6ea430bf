// OutputQueue: the bytes of a channel's text on their way to its output,
// which alone writes them (OutputTarget): put one by one, they go out as
// the output's room says (a file's 512-byte pieces), or, while the copy
// batches, in batches that it puts in place and that go out in one write,
// handed over to the writer's thread while the next fills; where the output
// is known to stand, as a mark of the copy's filter; and, after a batch that
// came back short, the count of the puts up to the one that the output says
// fails. The copy reaches it through ChannelWriter::batches().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "channels/output_bytes.h"
#include "channels/output_target.h"
#include "channels/write_behind.h"
#include "filter/byte_filter.h"

namespace nublo {

// What became of the copy's batches when one was written or waited for, and
// where that leaves the copy. `stands` is a mark of the copy's filter: the
// output holds, or is known to get without failing, the output of the
// input's prefix that the filter had taken there.
struct BatchWritten {
  enum class Kind : std::uint8_t {
    whole,        // every byte went out: the output stands at `stands`
    short_write,  // it came back short and the output names a later put
                  // that fails (a file's disk filled): the output went back
                  // to where that batch began, at `stands`, and from there
                  // has room up to the put with index fails_at, which fails
    refused,      // its write failed itself (the system refused it):
                  // `failure` says why; the batch counts as handled, up to
                  // `stands`
  };
  Kind kind = Kind::whole;
  ByteFilter stands;
  // Index, in this run's text, of the put that fails, as the output says
  // (OutputTarget::failing_put()).
  std::int64_t fails_at = 0;
  std::uint16_t failure = 0;
};

class OutputQueue {
 public:
  /// A queue to `target`, which must outlive it. Throws RunFailure 7 when
  /// there is no room for its buffer.
  explicit OutputQueue(OutputTarget& target);
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // The write requests' puts (ChannelWriter::put_request()). A put, or a
  // write-out, fails as the output's write-out does: a write that comes
  // back short closes the channel (closes_channel()), one the system
  // refuses leaves it open; and after a batch that came back short, the put
  // the output names (OutputTarget::failing_put()) fails with the batch's
  // failure.

  void put(char byte) {
    if (bytes_.fill() >= room_) {
      put_slow(byte);
      return;
    }
    bytes_.put(byte);
  }
  void put_line_end() {
    put('\r');
    put('\n');
  }
  /// How many bytes wait.
  std::size_t waiting() const { return bytes_.fill(); }
  /// Whether `size` bytes more can wait beside them.
  bool has_room(std::size_t size) const { return bytes_.fill() + size <= room_; }
  /// The bytes that wait go out now.
  void write_out();

  /// Batching on: the bytes wait for the copy's batch to be written instead
  /// of going out as the output's room says. Off: the bytes not yet written
  /// go out now (and can fail as write_out() does). Nothing for an output
  /// without batches.
  void batch(bool on);

  // The copy's batches: the copy filters straight into their room and ends
  // each; the output writes it out, or it is handed over to the writer's
  // thread while the next fills, and the queue keeps, as marks of the
  // copy's filter, where the output is known to stand and where the batch
  // under way ends. A batch that came back short sends the copy back to
  // where it began, to filter the input again into room that ends at the
  // put that fails: that is how the counts of a full disk are found.

  /// Batching on, the output standing at `at`, the filter whose output has
  /// been put so far. Nothing for an output without batches.
  void begin_batches(const ByteFilter& at);
  /// Where bytes can be put straight into the batch, and how many: room
  /// for `wanted` bytes more, up to batch_buffer_size in all; less only
  /// when there is no memory for it. After a batch that came back short,
  /// room only up to the put that fails, for bytes that are counted as put
  /// and kept nowhere. Nothing while not batching.
  std::span<char> space(std::size_t wanted);
  /// The first `count` bytes of space() were put in place.
  void put_in_place(std::size_t count) {
    if (failing_) {
      failing_->put_count += static_cast<std::int64_t>(count);
      return;
    }
    bytes_.put_in_place(std::min(count, room_ - std::min(room_, bytes_.fill())));
  }
  /// Bytes put so far in this run, written or not.
  std::int64_t output_count() const {
    return failing_
               ? failing_->put_count
               : bytes_.written() + static_cast<std::int64_t>(behind_.in_flight() + bytes_.fill());
  }
  /// Whether a batch is under way on the writer's thread.
  bool in_flight() const { return behind_.in_flight() > 0; }
  /// Ends the batch being filled, at `at`, the filter whose output it ends
  /// with: the batch under way is waited for first, and when it went out
  /// whole this one is handed over to the writer's thread when `behind` and
  /// the output can take it there (a file, with the memory for a second
  /// buffer), else written out now. What was put after a batch that did not
  /// go out whole is dropped.
  BatchWritten end_batch(const ByteFilter& at, bool behind);
  /// Waits for the batch under way; with none, whole where the output
  /// stands.
  BatchWritten wait();

  /// After a failure: whether the channel is to be closed, the bytes written
  /// staying in the file. A refused write leaves it open.
  bool closes_channel() const { return closes_channel_; }
  /// For the close: the bytes not yet written go out, and the close fails
  /// as the last write-out fails.
  void write_out_for_close();
  /// At the end of the run, when nothing may fail any more: the bytes not
  /// yet written are written out, unless the output no longer takes bytes
  /// (a batch that came back short, a pipe that lost bytes), and nothing is
  /// said of how that went.
  void write_out_quietly() noexcept;

 private:
  // How far the output of a mark of the copy's filter reaches: `count`
  // bytes of the run's text put.
  struct Mark {
    ByteFilter filter;
    std::int64_t count = 0;
  };

  void put_slow(char byte);
  // The batch handed over to the writer's thread, the next one filling
  // meanwhile; false when it cannot be (a pipe, no memory for a second
  // buffer, a batch that came back short).
  bool hand_over();
  // The batch written out now, once nothing is under way.
  BatchWritten write_out_batch(const Mark& end);
  // What became of the batch from stands_ to `end`, whose write met
  // `failure`; the one place where a batch's short write becomes the put
  // that fails.
  BatchWritten batch_outcome(const WriteFailure& failure, const Mark& end);
  // How many bytes the next puts can store before put_slow() must act.
  void set_room();
  // wait(), and a refused write's failure thrown.
  void wait_or_throw();
  [[noreturn]] void fail_and_close(std::uint16_t code);

  OutputTarget& target_;
  OutputBytes bytes_;
  // How many bytes can wait before put_slow() must act: the output's room,
  // the batch buffer's end, or 0 when every put must be looked at.
  std::size_t room_ = 0;
  // The bytes wait for the copy's batch to be written.
  bool batched_ = false;
  WriteBehind behind_;
  // The output is known to hold, or to get without failing, what was put
  // up to stands_; the batch under way ends at in_flight_end_.
  Mark stands_;
  Mark in_flight_end_;
  // After a batch came back short: the index, in this run's text, of the
  // byte whose put fails, as the output said, the failure, and the count of
  // bytes put so far.
  struct FailingPut {
    std::int64_t fail_at = 0;
    std::int64_t put_count = 0;
    std::uint16_t code = 0;
  };
  std::optional<FailingPut> failing_;
  bool closes_channel_ = false;
};

}  // namespace nublo
