#include "channels/output_queue.h"

#include "base/run_failure.h"

namespace nublo {

OutputQueue::OutputQueue(OutputTarget& target) : target_(target) { set_room(); }

void OutputQueue::set_room() {
  if (failing_) {
    room_ = 0;
  } else if (batched_) {
    room_ = bytes_.size();
  } else {
    room_ = target_.room(bytes_.written());
  }
}

void OutputQueue::put_slow(char byte) {
  if (failing_) {
    // The output takes nothing more: the put it named fails; the bytes
    // before it are in the file or would still wait.
    if (failing_->put_count == failing_->fail_at) fail_and_close(failing_->code);
    ++failing_->put_count;
    return;
  }
  write_out();
  bytes_.put(byte);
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
  if (failing_) {
    // Nothing waits after a batch that came back short: the buffer takes
    // what is put and forgets it.
    const std::int64_t left = failing_->fail_at - failing_->put_count;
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
  return write_out_batch(end);
}

BatchWritten OutputQueue::write_out_batch(const Mark& end) {
  if (!failing_) {
    switch (target_.batch_way()) {
      case BatchWay::none:
        break;
      case BatchWay::run_thread:
        write_out();
        break;
      case BatchWay::one_write:
        if (bytes_.fill() > 0) return batch_outcome(target_.write_out(bytes_), end);
        break;
    }
  }
  // Every put before the one that fails after a short batch stands.
  stands_ = end;
  return {.stands = stands_.filter};
}

// Without the memory for the spare batch or the thread, write_out_batch()
// writes instead.
bool OutputQueue::hand_over() {
  if (behind_.in_flight() > 0 || failing_ || !batched_ || bytes_.fill() == 0) return false;
  if (!target_.hand_over(bytes_, behind_)) return false;
  set_room();
  return true;
}

BatchWritten OutputQueue::wait() {
  if (behind_.in_flight() == 0) return {.stands = stands_.filter};
  const WriteBehind::Finished done = behind_.finish();
  bytes_.went_out_behind(done.result.written);
  const WriteFailure failure =
      done.result.written == done.size ? WriteFailure{} : target_.failure_of(done.result);
  return batch_outcome(failure, in_flight_end_);
}

void OutputQueue::wait_or_throw() {
  const BatchWritten written = wait();
  if (written.kind == BatchWritten::Kind::refused) throw RunFailure{written.failure};
}

// A write whose failure names no later put (a refusal, a short write on a
// device) is refused. Either way what was put after the batch is dropped.
BatchWritten OutputQueue::batch_outcome(const WriteFailure& failure, const Mark& end) {
  set_room();
  if (failure.code == 0) {
    stands_ = end;
    return {.stands = stands_.filter};
  }
  bytes_.drop();
  const std::optional<std::int64_t> fails_at = target_.failing_put(failure, bytes_.written());
  if (!fails_at) {
    stands_ = end;
    return {.kind = BatchWritten::Kind::refused, .stands = end.filter, .failure = failure.code};
  }
  // The output goes back to where the batch began, and takes nothing more.
  failing_ = FailingPut{.fail_at = *fails_at, .put_count = stands_.count, .code = failure.code};
  set_room();
  return {.kind = BatchWritten::Kind::short_write,
          .stands = stands_.filter,
          .fails_at = failing_->fail_at};
}

void OutputQueue::write_out_for_close() {
  wait_or_throw();
  // The last write-out would have come back short too.
  if (failing_) throw RunFailure{failing_->code};
  write_out();
}

void OutputQueue::write_out_quietly() noexcept {
  wait();
  if (!failing_) target_.write_out_quietly(bytes_);
}

}  // namespace nublo
