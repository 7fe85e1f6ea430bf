#include "channels/output_queue.h"

#include "base/run_failure.h"

namespace nublo {

OutputQueue::OutputQueue(OutputTarget& target) : target_(target) { set_room(); }

void OutputQueue::put_text(std::string_view text, bool line_end) {
  for (const char byte : text) put(byte);
  if (line_end) put_line_end();
}

void OutputQueue::set_room() {
  if (full_disk_) {
    room_ = 0;
  } else if (batched_) {
    room_ = bytes_.size();
  } else {
    room_ = target_.room(bytes_.written());
  }
}

void OutputQueue::put_slow(char byte) {
  if (full_disk_) {
    // The disk is full: the byte whose 512-byte write would have come back
    // short fails; the bytes before it are in the file or would still wait.
    if (full_disk_->put_count == full_disk_->fail_at) fail_and_close(failure_code::disk_full);
    ++full_disk_->put_count;
    return;
  }
  write_out();
  bytes_.store(byte);
}

void OutputQueue::write_out() {
  const WriteFailure failure = target_.write_out(bytes_);
  set_room();
  if (failure.code == 0) return;
  if (failure.closes) fail_and_close(failure.code);
  throw RunFailure{failure.code};
}

void OutputQueue::fail_and_close(std::uint16_t code) {
  closes_channel_ = true;
  throw RunFailure{code};
}

void OutputQueue::batch(bool on) {
  if (target_.batch_way() == BatchWay::none || batched_ == on) return;
  // What waits when batching ends goes out now, as unbatched puts would
  // have written it by then.
  if (!on) {
    wait_or_throw();
    write_out();
  }
  batched_ = on;
  set_room();
}

void OutputQueue::begin_batches(const ByteFilter& at) {
  batch(true);
  stands_ = {at, output_count()};
}

std::span<char> OutputQueue::space(std::size_t wanted) {
  if (!batched_) return {};
  if (full_disk_) {
    // Nothing waits after a full disk: the buffer takes what is put and
    // forgets it.
    const std::int64_t left = full_disk_->fail_at - full_disk_->put_count;
    return {bytes_.data(), static_cast<std::size_t>(std::clamp<std::int64_t>(
                               left, 0, static_cast<std::int64_t>(bytes_.size())))};
  }
  if (bytes_.fill() + wanted > bytes_.size()) {
    bytes_.grow(bytes_.fill() + wanted);
    set_room();
  }
  if (bytes_.fill() >= room_) return {};
  return {bytes_.data() + bytes_.fill(), room_ - bytes_.fill()};
}

BatchWritten OutputQueue::end_batch(const ByteFilter& at, bool behind) {
  const BatchWritten handed_over = wait();
  if (handed_over.kind != BatchWritten::Kind::whole) return handed_over;
  const Mark end{at, output_count()};
  if (behind && hand_over()) {
    in_flight_end_ = end;
    return {.stands = stands_.filter};
  }
  return write(end);
}

BatchWritten OutputQueue::write(const Mark& end) {
  if (!full_disk_) {
    switch (target_.batch_way()) {
      case BatchWay::none:
        break;
      case BatchWay::run_thread:
        write_out();
        break;
      case BatchWay::one_write:
        if (const std::size_t n = bytes_.take_all(); n > 0)
          return write_outcome(n, host_write(target_.handle(), bytes_.data(), n), end);
        break;
    }
  }
  // Every put before the one that fails after a full disk stands.
  stands_ = end;
  return {.stands = stands_.filter};
}

// Without the memory for the spare batch or the thread, write() writes
// instead.
bool OutputQueue::hand_over() {
  if (behind_.in_flight() > 0 || full_disk_ || target_.batch_way() != BatchWay::one_write ||
      !batched_ || bytes_.fill() == 0) {
    return false;
  }
  if (!behind_.start(bytes_, target_.handle())) return false;
  set_room();
  return true;
}

BatchWritten OutputQueue::wait() {
  if (behind_.in_flight() == 0) return {.stands = stands_.filter};
  const WriteBehind::Finished done = behind_.finish();
  return write_outcome(done.size, done.result, in_flight_end_);
}

void OutputQueue::wait_or_throw() {
  const BatchWritten written = wait();
  if (written.kind == BatchWritten::Kind::refused) throw RunFailure{written.failure};
}

// A refused write is the output's refusal; a short one on a device is a
// device error. Either way what was put after the batch is dropped.
BatchWritten OutputQueue::write_outcome(std::size_t n, const WriteResult& result, const Mark& end) {
  bytes_.count_written(result.written);
  set_room();
  if (result.written == n) {
    stands_ = end;
    return {.stands = stands_.filter};
  }
  bytes_.drop();
  const WriteFailure failure = target_.failure_of(result);
  const bool full_disk = failure.closes && failure.code == failure_code::disk_full;
  if (!full_disk) {
    stands_ = end;
    return {.kind = BatchWritten::Kind::refused, .stands = end.filter, .failure = failure.code};
  }
  // Writes of 512 bytes would have met the full disk with the piece that
  // holds the first byte that did not fit, and failed when the byte after
  // that piece was put. The output goes back to where the batch began.
  const auto piece = static_cast<std::int64_t>(output_buffer_size);
  full_disk_ =
      FullDisk{.fail_at = (bytes_.written() / piece + 1) * piece, .put_count = stands_.count};
  set_room();
  return {.kind = BatchWritten::Kind::short_write,
          .stands = stands_.filter,
          .fails_at = full_disk_->fail_at};
}

void OutputQueue::write_out_for_close() {
  wait_or_throw();
  // The last write-out would have come back short too.
  if (full_disk_) throw RunFailure{failure_code::disk_full};
  write_out();
}

void OutputQueue::write_out_quietly() noexcept {
  wait();
  if (bytes_.fill() > 0 && !full_disk_ && target_.still_takes_bytes())
    host_write(target_.handle(), bytes_.data(), bytes_.fill());
}

}  // namespace nublo
