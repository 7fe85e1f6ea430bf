#include "channels/channel_writer.h"

#include <poll.h>

#include <cstring>
#include <new>
#include <utility>

#include "base/run_failure.h"
#include "channels/file_open.h"
#include "channels/host_error.h"
#include "channels/pipe_waits.h"

namespace nublo {

ChannelWriter::ChannelWriter(int handle, WriteTarget target, bool console_output, PipeWaits* pipe)
    : handle_(handle),
      device_(target != WriteTarget::file),
      per_request_(target == WriteTarget::device),
      console_output_(console_output),
      pipe_(device_ ? nullptr : pipe),
      buffer_(page_buffer(output_buffer_size)),
      buffer_size_(output_buffer_size),
      capacity_(per_request_ ? device_buffer_size : output_buffer_size) {
  if (!buffer_) throw RunFailure{failure_code::out_of_memory};
  set_room();
}

ChannelWriter::~ChannelWriter() {
  // The write under way reads spare_: it ends before the buffers go.
  thread_.reset();
}

// One write request: its bytes, the line end if asked, and on a device the
// held byte goes out when the request ends. A device never gets the
// end-of-file mark.
void ChannelWriter::write(std::string_view text, bool line_end) {
  // A pipe's request goes in whole after the bytes before it have gone out.
  if (pipe_ && fill_ > 0 && fill_ + text.size() + (line_end ? 2 : 0) > room_) write_out();
  for (const char byte : text) {
    if (!device_ || byte != end_of_file_mark) put(byte);
  }
  if (line_end) {
    put('\r');
    put('\n');
  }
  if (per_request_) write_out();
}

// A file's text goes out in pieces that end at multiples of 512 bytes of the
// text, so a full disk fails the same put however the text was batched. A
// pipe's goes out 512 bytes at a time, whatever it took before; the null
// device's as a file's.
void ChannelWriter::set_room() {
  if (per_request_ || full_disk_) {
    room_ = 0;
  } else if (batched_) {
    room_ = buffer_size_;
  } else if (pipe_) {
    room_ = output_buffer_size;
  } else {
    room_ = output_buffer_size - static_cast<std::size_t>(written_) % output_buffer_size;
  }
}

std::span<char> ChannelWriter::batch_space(std::size_t wanted) {
  if (!batched_ || per_request_ || full_disk_) return {};
  if (fill_ + wanted > buffer_size_) grow_buffer(std::min(fill_ + wanted, batch_buffer_size));
  if (fill_ >= room_) return {};
  return {buffer_.get() + fill_, room_ - fill_};
}

// The first growth is to what the copy asks for (a small input's whole
// output); any later one is to a whole batch at once, so that a large
// input's bytes are copied to a larger buffer, and its pages touched
// afresh, only once.
bool ChannelWriter::grow_buffer(std::size_t size) {
  if (size <= buffer_size_) return true;
  if (buffer_size_ > output_buffer_size) size = batch_buffer_size;
  PageBuffer grown = page_buffer(size);
  if (!grown) return false;
  std::memcpy(grown.get(), buffer_.get(), fill_);
  buffer_ = std::move(grown);
  buffer_size_ = size;
  set_room();
  return true;
}

void ChannelWriter::put_slow(char byte) {
  if (full_disk_) {
    // The disk is full: the byte whose 512-byte write would have come back
    // short fails; the bytes before it are in the file or would still wait.
    if (full_disk_->put_count == full_disk_->fail_at) fail_and_close(failure_code::disk_full);
    ++full_disk_->put_count;
    return;
  }
  if (per_request_) {
    if (fill_ == capacity_) write_out();
  } else {
    write_out();
  }
  buffer_[fill_++] = byte;
}

// Writes the waiting bytes at the file's position. Fewer written than given
// closes the channel (the bytes written stay) and fails as a full disk, or
// as a device error on a device; a refused write leaves the channel open.
void ChannelWriter::write_out() {
  if (pipe_) {
    write_out_to_pipe();
    return;
  }
  const std::size_t n = std::exchange(fill_, 0);
  if (n == 0) return;
  const WriteResult result = host_write(handle_, buffer_.get(), n);
  written_ += static_cast<std::int64_t>(result.written);
  set_room();
  if (result.written == n) return;
  if (result.error == 0 || is_short_write(result.error)) {
    if (console_output_ && result.written + 1 == n) return;
    fail_and_close(device_ ? failure_code::device_io_error : failure_code::disk_full);
  }
  throw RunFailure{host_failure(device_ ? HostCall::device_io : HostCall::file_io, result.error)};
}

// The pipe takes what it has room for; each wait for more room watches the
// keyboard and the stop. What a key or a stop leaves unwritten stays at the
// front of the buffer, for the end; what the drain at the end does not get
// out is lost, as that run ends stopped or by a signal. A reader that has
// left takes nothing more (EPIPE). Once bytes are lost, nothing after them
// is written: the reader has a prefix of the output.
void ChannelWriter::write_out_to_pipe() {
  if (pipe_closed_) fill_ = 0;
  const std::size_t n = fill_;
  if (n == 0) return;
  PipeWaits::Outcome outcome = PipeWaits::Outcome::ready;
  const WriteResult result =
      write_until_done(handle_, buffer_.get(), n, RoomCheck::after_refusal, [&] {
        outcome = pipe_->wait(handle_, POLLOUT);
        return outcome == PipeWaits::Outcome::ready;
      });
  written_ += static_cast<std::int64_t>(result.written);
  fill_ = n - result.written;
  if (fill_ > 0) std::memmove(buffer_.get(), buffer_.get() + result.written, fill_);
  set_room();
  if (fill_ == 0) return;
  switch (outcome) {
    case PipeWaits::Outcome::ready:
      fill_ = 0;
      pipe_closed_ = true;
      fail_and_close(failure_code::device_io_error);
    case PipeWaits::Outcome::given_up:
      fill_ = 0;
      pipe_closed_ = true;
      return;
    case PipeWaits::Outcome::key:
    case PipeWaits::Outcome::stop:
      end_run_if_wait_ended(outcome);
      return;
  }
}

void ChannelWriter::fail_and_close(std::uint16_t code) {
  closes_channel_ = true;
  throw RunFailure{code};
}

void ChannelWriter::batch(bool on) {
  if (per_request_ || batched_ == on) return;
  // What waits when batching ends goes out now, as unbatched puts would
  // have written it by then.
  if (!on) {
    wait_for_batch_or_throw();
    write_out();
  }
  batched_ = on;
  set_room();
}

BatchWritten ChannelWriter::write_batch_now() {
  const BatchWritten handed_over = wait_for_batch();
  if (handed_over.kind != BatchWritten::Kind::whole) return handed_over;
  if (full_disk_) return {.kind = BatchWritten::Kind::short_write, .fails_at = full_disk_->fail_at};
  if (per_request_) return {};
  if (pipe_) {
    write_out_to_pipe();
    return {};
  }
  const std::size_t n = std::exchange(fill_, 0);
  if (n == 0) return {};
  return write_outcome(n, host_write(handle_, buffer_.get(), n));
}

// A pipe is written on the run's thread, where its waits can watch the
// keyboard: a wait on the writer thread could not be ended by a key. Without
// the memory for the spare batch or the thread, write_batch_now() writes instead.
bool ChannelWriter::hand_over_batch() {
  if (in_flight_ > 0 || full_disk_ || per_request_ || pipe_ || !batched_ || fill_ == 0) {
    return false;
  }
  if (!thread_) {
    spare_ = page_buffer(batch_buffer_size);
    if (!spare_) return false;
    spare_size_ = batch_buffer_size;
    try {
      thread_ = std::make_unique<BackgroundIo>();
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  in_flight_ = std::exchange(fill_, 0);
  std::swap(buffer_, spare_);
  std::swap(buffer_size_, spare_size_);
  set_room();
  thread_->start_write(handle_, spare_.get(), in_flight_);
  return true;
}

BatchWritten ChannelWriter::wait_for_batch() {
  if (in_flight_ == 0) return {};
  const std::size_t n = std::exchange(in_flight_, 0);
  const BatchWritten written = write_outcome(n, thread_->finish());
  // write_outcome() has set the room; what was put since is dropped.
  if (written.kind != BatchWritten::Kind::whole) fill_ = 0;
  return written;
}

void ChannelWriter::wait_for_batch_or_throw() {
  const BatchWritten written = wait_for_batch();
  if (written.kind == BatchWritten::Kind::refused) throw RunFailure{written.failure};
}

BatchWritten ChannelWriter::write_outcome(std::size_t n, const WriteResult& result) {
  const std::int64_t put = written_ + static_cast<std::int64_t>(n);
  written_ += static_cast<std::int64_t>(result.written);
  set_room();
  if (result.written == n) return {};
  if (result.error != 0 && !is_short_write(result.error)) {
    return {
        .kind = BatchWritten::Kind::refused,
        .failure = host_failure(device_ ? HostCall::device_io : HostCall::file_io, result.error)};
  }
  // A device has no full disk: a short write there is a device error.
  if (device_)
    return {.kind = BatchWritten::Kind::refused, .failure = failure_code::device_io_error};
  // Writes of 512 bytes would have met the full disk with the piece that
  // holds the first byte that did not fit, and failed when the byte after
  // that piece was put.
  const auto piece = static_cast<std::int64_t>(output_buffer_size);
  full_disk_ = FullDisk{.fail_at = (written_ / piece + 1) * piece, .put_count = put};
  set_room();
  return {.kind = BatchWritten::Kind::short_write, .fails_at = full_disk_->fail_at};
}

void ChannelWriter::write_out_for_close() {
  wait_for_batch_or_throw();
  // The last write-out would have come back short too.
  if (full_disk_) throw RunFailure{failure_code::disk_full};
  if (!per_request_) write_out();
}

void ChannelWriter::write_out_quietly() noexcept {
  wait_for_batch();
  if (!per_request_ && fill_ > 0 && !full_disk_) host_write(handle_, buffer_.get(), fill_);
}

}  // namespace nublo
