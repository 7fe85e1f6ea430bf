#include "screen/fast_path.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>

#include "base/run_end.h"
#include "channels/channel_writer.h"
#include "console/console.h"
#include "screen/copy_counters.h"
#include "screen/run_sites.h"
#include "screen/screen_layout.h"
#include "system/spare_cpus.h"

namespace nublo {
namespace {

using namespace layout;

// The fast path polls the keyboard at least this often, in bytes.
constexpr std::size_t poll_interval = 16 * 1024;
static_assert(2 * FastPath::batch_input <= batch_buffer_size,
              "the batch buffer holds a batch's output with every form feed doubled");

}  // namespace

FastPath::FastPath(RunState& state, Console& console, ChannelTable& channels,
                   const SpanChannels& span_channels, ByteTurn byte_turn)
    : state_(state),
      console_(console),
      channels_(channels),
      byte_turn_(std::move(byte_turn)),
      input_(&span_channels.input),
      output_(span_channels.output) {}

// Batch by batch, each written while the next is filtered, or before it
// when every CPU is busy. A signal ends the copy where it stands: every
// byte handled is in a batch or written, the close writes the rest, and the
// counters count them all before the end, as after a key.
CopyTurn FastPath::run() {
  counts_at_start_ = state_.filter.counts();
  position_at_start_ = input_->position();
  last_byte_ = state_.byte_code;
  channels_.batch_writes(output_channel, true);
  try {
    return copy_and_write_out();
  } catch (const SignalEnd&) {
    // The batch handed over is waited for first: what of it did not go out
    // is taken back, the counters drawn there, and the byte loop meets the
    // put that fails (false).
    if (wait_for_handed_over()) show_counts(here());
    throw;
  }
}

CopyTurn FastPath::copy_and_write_out() {
  CopyTurn turn = CopyTurn::next;
  try {
    turn = copy_batches();
  } catch (const KeyStop&) {
    // What the batch holds was handled: it goes out as the copy ends.
    call_at(Site::byte_write, [&] { channels_.batch_writes(output_channel, false); });
    show_counts(here());
    throw;
  }
  channels_.batch_writes(output_channel, false);
  show_counts(here());
  // The key that the fast path's poll saw stops the copy as any key does,
  // now that the batch it ended is out.
  if (turn == CopyTurn::key) throw KeyStop{};
  return turn;
}

CopyTurn FastPath::copy_batches() {
  CopyTurn turn = CopyTurn::next;
  bool batching = true;
  while (turn == CopyTurn::next && batching) {
    current_start_ = here();
    helpers_ = state_.spare_cpus.for_helpers();
    input_->read_next_meanwhile(helpers_);
    turn = copy_batch(batching);
    if (turn == CopyTurn::output_failed) {
      turn = CopyTurn::next;
      batching = false;
    } else if (batching) {
      batching = finish_batch(turn) && turn != CopyTurn::no_room;
      if (turn == CopyTurn::no_room) turn = CopyTurn::next;
    }
  }
  return turn;
}

// The blocks of one batch: a file's blocks until batch_input bytes are
// taken, or one block of a pipe, which may have to be waited for. An empty
// block is the end of the input, or something only an ordinary read can
// say: one turn of the byte loop then, once the batch handed over is
// known to be out (false in `batching` when it did not go out whole).
CopyTurn FastPath::copy_batch(bool& batching) {
  const bool file = input_->positioned();
  // While a pipe is waited for, the screen is drawn: the batch handed over
  // must be known to have gone out first.
  if (!file && !wait_for_handed_over()) {
    batching = false;
    return CopyTurn::next;
  }
  std::size_t taken = 0;
  do {
    const std::string_view block = input_->ahead();
    if (block.empty()) {
      if (taken > 0) return CopyTurn::next;
      batching = wait_for_handed_over();
      if (!batching) return CopyTurn::next;
      // The byte loop's turn and its key poll, the key seen here so that
      // the batch is finished before the copy stops.
      const CopyTurn turn = byte_turn_(false);
      return turn == CopyTurn::next && key_pressed(console_) ? CopyTurn::key : turn;
    }
    const std::string_view part = block.substr(0, batch_input - taken);
    const CopyTurn turn = copy_block(part);
    if (turn != CopyTurn::next) return turn;
    taken += part.size();
  } while (file && taken < batch_input);
  return CopyTurn::next;
}

CopyTurn FastPath::copy_block(std::string_view block) {
  // Room for the whole block's output at once: the output's buffer grows
  // to a batch only when a second block comes.
  output_.space(block.size() * ByteFilter::max_output_per_byte);
  while (!block.empty()) {
    const std::string_view part = block.substr(0, poll_interval);
    const FilterStep step =
        state_.filter.filter(part, output_.space(part.size() * ByteFilter::max_output_per_byte));
    input_->take(step.consumed);
    output_.appended(step.produced);
    if (step.consumed > 0) last_byte_ = static_cast<unsigned char>(part[step.consumed - 1]);
    block.remove_prefix(step.consumed);
    if (step.consumed < part.size()) return CopyTurn::no_room;
    // Nothing that the batch handed over may have failed before can be
    // seen, or taken, until it is known to have gone out.
    if (handed_over_ && console_.poll_has_effect() && !wait_for_handed_over())
      return CopyTurn::output_failed;
    if (key_pressed(console_)) return CopyTurn::key;
  }
  return CopyTurn::next;
}

void FastPath::show_counts(const CopyPoint& point) {
  state_.byte_code = point.last_byte;
  state_.byte_text.assign(1, static_cast<char>(point.last_byte));
  const auto handled = static_cast<std::uint64_t>(point.read_position - position_at_start_);
  draw_counters(console_, counts_at_start_, point.counts, handled,
                static_cast<unsigned char>(point.last_byte));
}

FastPath::CopyPoint FastPath::here() const {
  return {.read_position = input_->position(),
          .output_count = output_.output_count(),
          .counts = state_.filter.counts(),
          .last_byte = last_byte_};
}
bool FastPath::finish_batch(CopyTurn turn) {
  if (!wait_for_handed_over()) return false;
  if (turn == CopyTurn::next && helpers_ && output_.hand_over()) {
    handed_over_ = true;
    handed_over_start_ = current_start_;
    return true;
  }
  return write_batch();
}

bool FastPath::wait_for_handed_over() {
  if (!handed_over_) return true;
  handed_over_ = false;
  const BatchWritten written = output_.wait();
  if (written.kind != BatchWritten::Kind::whole)
    return after_short_batch(written, handed_over_start_, current_start_.read_position);
  show_counts(current_start_);
  return true;
}

bool FastPath::write_batch() {
  const BatchWritten written = call_at(Site::byte_write, [&] { return output_.write(); });
  if (written.kind != BatchWritten::Kind::whole)
    return after_short_batch(written, current_start_, input_->position());
  show_counts(here());
  return true;
}

bool FastPath::after_short_batch(const BatchWritten& written, const CopyPoint& start,
                                 std::int64_t end) {
  if (written.kind == BatchWritten::Kind::refused) {
    take_back(start, end, std::numeric_limits<std::int64_t>::max());
    call_at(Site::byte_write, [&] { throw RunFailure{written.failure}; });
  }
  take_back(start, end, written.fails_at);
  // The byte loop meets the failing put at once when it lies in the batch,
  // without the key poll that the fast path made later.
  while (input_->position() < end && byte_turn_(false) == CopyTurn::next) {
  }
  return false;
}

// The counts at any point are those of the input before it: the batch's
// input is filtered again up to the point where its output reaches the put
// that fails. A form feed whose line end does not fit, and the bytes after
// it, are left to the byte loop; a mark right after the last byte that fits
// is handled, as the byte loop handles it.
void FastPath::take_back(const CopyPoint& start, std::int64_t end, std::int64_t fails_at) {
  input_->rewind_to(start.read_position);
  ByteFilter filter(start.counts);
  last_byte_ = start.last_byte;
  std::int64_t produced = 0;
  std::array<char, 4096> scratch;
  while (input_->position() < end) {
    std::string_view in = input_->ahead();
    in = in.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(
                          static_cast<std::int64_t>(in.size()), end - input_->position())));
    const std::int64_t room = fails_at - start.output_count - produced;
    const std::size_t out = static_cast<std::size_t>(
        std::clamp<std::int64_t>(room, 0, static_cast<std::int64_t>(scratch.size())));
    const FilterStep step = filter.filter(in, std::span(scratch).first(out));
    if (step.consumed == 0) break;
    input_->take(step.consumed);
    produced += static_cast<std::int64_t>(step.produced);
    last_byte_ = static_cast<unsigned char>(in[step.consumed - 1]);
  }
  state_.filter = filter;
  output_.take_back(start.output_count + produced);
  show_counts(here());
}

}  // namespace nublo
