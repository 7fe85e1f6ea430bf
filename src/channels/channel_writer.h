// ChannelWriter: the writing side of a text output channel: the bytes that
// wait to be written, the 512-byte pieces a file's text goes out in, the
// batches the copy writes instead (one written on a thread of its own while
// the next fills), and what a full disk leaves: the put that fails where
// writes of 512 bytes would have failed. A named pipe is written on the
// run's own thread, its waits for room watching the keyboard and the stop.
// A character device gets each write request when it ends; the null device,
// where nothing written can be seen, is written as a file is.
// It writes on a handle its channel owns; the channel ends the writer before
// it closes the handle.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "channels/background_io.h"
#include "channels/host_io.h"
#include "channels/page_buffer.h"

namespace nublo {

class PipeWaits;

// Text for a file goes out in writes of this many bytes, each ending at a
// multiple of this size in the text the run appends.
inline constexpr std::size_t output_buffer_size = 512;
// While the copy batches its writes, this many bytes can wait to be written:
// the output of 640 KiB of input, form feeds doubled. The buffer grows to
// this only as a batch needs it, so that a small input's copy needs no more
// than its own output.
inline constexpr std::size_t batch_buffer_size = 1280 * 1024 + 1024;
// A character device gets each byte as soon as its write request ends.
inline constexpr std::size_t device_buffer_size = 1;

// What became of a batch written out.
struct BatchWritten {
  enum class Kind : std::uint8_t {
    whole,        // every byte went out
    short_write,  // the disk filled: the put with index fails_at fails
    refused,      // the system refused the write: `failure` says why
  };
  Kind kind = Kind::whole;
  // Index, in this run's text, of the put that fails as writes of 512 bytes
  // would have failed.
  std::int64_t fails_at = 0;
  std::uint16_t failure = 0;
};

// What a writer writes to. A file here is also a named pipe.
enum class WriteTarget : std::uint8_t { file, device, null_device };

class ChannelWriter {
 public:
  /// A writer for a file, or for a character device (`console_output`: that
  /// device is a terminal of the program's own), or for the null device, or,
  /// with `pipe`, for a named pipe open non-blocking, whose waits for room
  /// are made there. Throws RunFailure 7 when there is no room for its buffer.
  ChannelWriter(int handle, WriteTarget target, bool console_output, PipeWaits* pipe = nullptr);
  ChannelWriter(const ChannelWriter&) = delete;
  ChannelWriter& operator=(const ChannelWriter&) = delete;
  /// Waits for the batch being written, if any, before the buffers go.
  ~ChannelWriter();

  /// One write request: the text's bytes, then CR LF when `line_end` is set;
  /// a device gets them when the request ends (the null device as a file
  /// does), and never gets the end-of-file mark. A write that comes back short fails as a full disk
  /// (as a device error on a device), and so does the put that a full disk
  /// met by a batch fails at; a write the system refuses fails with its
  /// failure. Throws RunFailure.
  ///
  /// A pipe takes a request whole or not at all: when a wait for room comes
  /// first and a key or a stop ends it, nothing of the request is put and
  /// KeyAtWait or SignalEnd is thrown; what waited before stays, for the end.
  /// A pipe whose reader has left fails as a device error, and the channel
  /// is closed: the reader has kept what it took.
  void write(std::string_view text, bool line_end);
  /// After a failure of write() or batch(): whether the channel is to be
  /// closed, the bytes written staying in the file. A refused write leaves
  /// it open.
  bool closes_channel() const { return closes_channel_; }
  /// Whether the copy's batches can be used: not on a device that gets
  /// each request when it ends.
  bool takes_batches() const { return !per_request_; }

  /// Batching on: writes wait for the copy's batch to be written instead of
  /// going out every 512 bytes (BatchOutput is the copy's way to them).
  /// Off: the bytes not yet written go out now (and can fail as write() does), and writes
  /// go out every 512 bytes again. Nothing for a device other than the null
  /// device.
  void batch(bool on);
  /// Bytes put so far in this run.
  std::int64_t output_count() const {
    return full_disk_ ? full_disk_->put_count
                      : written_ + static_cast<std::int64_t>(in_flight_ + fill_);
  }

  /// For the close: the bytes not yet written go out, and the close fails as the
  /// last write-out fails; the channel is closed then whatever the failure.
  void write_out_for_close();
  /// At the end of the run, when nothing may fail any more: the bytes not yet written are
  /// written out, and nothing is said of how that went.
  void write_out_quietly() noexcept;

 private:
  friend class BatchOutput;

  // The batch, as BatchOutput shows it to the copy: room for `wanted`
  // bytes more where the buffer can grow to it.
  std::span<char> batch_space(std::size_t wanted);
  void batch_appended(std::size_t count) {
    fill_ += std::min(count, room_ - std::min(room_, fill_));
  }
  BatchWritten write_batch_now();
  bool hand_over_batch();
  BatchWritten wait_for_batch();
  void take_back(std::int64_t count) {
    if (full_disk_) full_disk_->put_count = count;
  }
  // wait_for_batch(), and a refused write's failure thrown.
  void wait_for_batch_or_throw();

  void put(char byte) {
    if (fill_ >= room_) {
      put_slow(byte);
      return;
    }
    buffer_[fill_++] = byte;
  }
  void put_slow(char byte);
  void write_out();
  void write_out_to_pipe();
  // What became of a write of `size` bytes that started when written_ bytes
  // of the run's text were in the file.
  BatchWritten write_outcome(std::size_t size, const WriteResult& result);
  // How many bytes the next puts can store before put_slow() must act.
  void set_room();
  // Makes the buffer hold `size` bytes, no more than batch_buffer_size, the
  // bytes that wait kept; false when there is no memory for it.
  bool grow_buffer(std::size_t size);
  [[noreturn]] void fail_and_close(std::uint16_t code);

  const int handle_;
  const bool device_;          // a character device rather than a file
  const bool per_request_;     // a device that gets each request when it ends
  const bool console_output_;  // that device is a terminal of the program's own
  PipeWaits* const pipe_;      // a named pipe: its waits for room
  // The pipe has dropped bytes (the drain at the end was over, or its reader
  // left): nothing after them may reach it.
  bool pipe_closed_ = false;
  // The bytes waiting to be written, and how many there are.
  PageBuffer buffer_;
  std::size_t buffer_size_;
  const std::size_t capacity_;
  std::size_t fill_ = 0;
  // How many bytes can be put before put_slow() must act: the end of the
  // current 512-byte piece, the batch buffer's end, or 0 when every put must
  // be looked at.
  std::size_t room_ = 0;
  // Bytes of this run's text that reached the file.
  std::int64_t written_ = 0;
  // Writes wait for the batch to be written instead of going out every 512 bytes.
  bool batched_ = false;

  // The batch handed over by hand_over_batch(): its bytes, in spare_, are written on
  // thread_ while the next batch fills buffer_. Made at the first hand-over.
  PageBuffer spare_;
  std::size_t spare_size_ = 0;
  std::unique_ptr<BackgroundIo> thread_;
  std::size_t in_flight_ = 0;

  // After a batch came back short: the index, in this run's text, of the
  // byte whose put fails as the 512-byte writes would have failed, and the
  // count of bytes put so far.
  struct FullDisk {
    std::int64_t fail_at = 0;
    std::int64_t put_count = 0;
  };
  std::optional<FullDisk> full_disk_;

  bool closes_channel_ = false;
};

}  // namespace nublo
