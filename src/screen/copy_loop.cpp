#include "screen/copy_loop.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "base/run_end.h"
#include "base/run_failure.h"
#include "channels/channel_table.h"
#include "console/console.h"
#include "screen/copy_counters.h"
#include "screen/run_sites.h"
#include "screen/screen_layout.h"

namespace nublo {
namespace {

using namespace layout;

// The key poll: whether the operator has typed a key, which it takes.
bool key_pressed(Console& console) {
  return !call_at(Site::key_poll, [&] { return console.poll_key(); }).empty();
}

}  // namespace

void write_abort_message(Console& console) {
  call_at(Site::abort_move, [&] { console.move_cursor(end_row, abort_column); });
  call_at(Site::abort_line, [&] { console.write_line("*** Aborted by Operator"); });
}

CopyLoop::CopyLoop(RunState& state, Console& console, ChannelTable& channels, std::size_t width)
    : state_(state),
      console_(console),
      channels_(channels),
      width_(std::max<std::size_t>(width, 1)),
      batch_input_(steps_per_batch * width_) {}

bool CopyLoop::run() {
  shown_ = state_.filter;
  try {
    // The first byte is always handled alone, so that a redraw that cannot
    // work fails where it always does, and a key typed ahead stops the copy
    // right after it.
    if (byte_step(true)) {
      begin_blocks();
      while (step(true)) {
      }
    }
    if (output_) call_at(Site::byte_write, [&] { channels_.batch_writes(output_channel, false); });
    return true;
  } catch (const KeyStop&) {
    // A key stopped the copy: at the key poll, after the bytes in hand, or
    // during a wait for bytes or for room, before them.
    stop_here(true);
    write_abort_message(console_);
    return false;
  } catch (const SignalEnd&) {
    stop_here(false);
    throw;
  }
}

bool CopyLoop::step(bool poll, std::int64_t limit) {
  return output_ ? block_step(poll, limit) : byte_step(poll);
}

bool CopyLoop::byte_step(bool poll) {
  // In a batch, what it holds goes out before a byte is read alone: the
  // read may wait, and the screen is drawn while it does.
  if (output_) end_batch(false);
  if (call_at(Site::copy_at_end, [&] { return channels_.at_end(input_channel); })) return false;
  const std::string byte =
      call_at(Site::copy_read, [&] { return channels_.read_bytes(1, input_channel); });
  if (byte.empty()) return false;
  char output[ByteFilter::max_output_per_byte];
  const std::size_t produced = state_.filter.filter(byte, output).produced;
  if (produced > 0) {
    const Site site = byte[0] == '\f' ? Site::ff_write : Site::byte_write;
    call_at(site, [&] { channels_.write_text(output_channel, {output, produced}); });
  }
  // In a batch, the byte's output goes out now, so that its counter is
  // drawn where the output stands.
  if (output_) {
    end_batch(false);
  } else {
    show(state_.filter);
  }
  if (poll && key_pressed(console_)) throw KeyStop{};
  return true;
}

bool CopyLoop::block_step(bool poll, std::int64_t limit) {
  // The read-ahead bytes, no more than a file's batch has left to take, nor
  // than `limit` leaves.
  std::string_view block = input_->ahead();
  std::size_t most = static_cast<std::size_t>(limit - input_->position());
  if (input_->positioned()) most = std::min(most, batch_input_ - batch_taken_);
  block = block.substr(0, most);
  // Only a read of one byte can say what comes after a block that has
  // nothing, and only the put of one byte what comes where the room ends.
  if (block.empty()) return byte_step(poll);
  // Room for the whole block's output at once: the batch's buffer grows to
  // a batch only when a second block comes.
  const std::span<char> room = output_->space(block.size() * ByteFilter::max_output_per_byte);
  const std::string_view in = block.substr(0, width_);
  const FilterStep done = state_.filter.filter(in, room);
  if (done.consumed == 0) return byte_step(poll);
  input_->take(done.consumed);
  output_->put_in_place(done.produced);
  batch_taken_ += done.consumed;
  // A batch ends when it has taken a file's batch of input, where its room
  // ends, and when a pipe's block is used up: the next read may wait.
  const bool full =
      input_->positioned() ? batch_taken_ >= batch_input_ : done.consumed == block.size();
  const bool room_ended = done.consumed < in.size();
  if (full || room_ended) end_batch(helpers_ && input_->positioned() && !room_ended);
  if (!poll) return true;
  // Nothing that the batch under way may have failed before can be seen,
  // or taken, until it is known to have gone out.
  if (output_->in_flight() && console_.poll_has_effect()) settle(output_->wait());
  if (key_pressed(console_)) throw KeyStop{};
  return true;
}

// Spans need both files to be files, and a screen and keyboard whose work per
// byte can be done once per span: with standard output redirected every
// counter text goes there, and with standard input redirected every poll
// takes a byte.
void CopyLoop::begin_blocks() {
  const ConsoleState& console = console_.state();
  if (width_ == 1 || !console.console_in || !console.console_out) return;
  const std::optional<SpanChannels> spans = channels_.span_channels(input_channel, output_channel);
  if (!spans) return;
  input_ = &spans->input;
  output_ = &spans->output;
  output_->begin_batches(state_.filter);
  begin_batch();
}

void CopyLoop::begin_batch() {
  batch_taken_ = 0;
  helpers_ = state_.spare_cpus.for_helpers();
  input_->read_next_meanwhile(helpers_);
}

void CopyLoop::end_batch(bool behind) {
  const BatchWritten written =
      call_at(Site::byte_write, [&] { return output_->end_batch(state_.filter, behind); });
  settle(written);
  begin_batch();
}

// Out whole: the counters are drawn where the output stands. Short: the
// copy goes back to where that batch began, and steps from there, without
// the key poll, filter the input again as far as the copy had come, into
// room that ends at the put that fails, which they meet as the byte loop
// meets it when it lies before. Refused: the batch counts as handled, and
// its write fails at once.
void CopyLoop::settle(const BatchWritten& written) {
  switch (written.kind) {
    case BatchWritten::Kind::whole:
      show(written.stands);
      return;
    case BatchWritten::Kind::short_write: {
      const std::int64_t reached = input_->position();
      go_back(written.stands);
      while (input_->position() < reached && step(false, reached)) {
      }
      // Every put before the one that fails stands.
      end_batch(false);
      return;
    }
    case BatchWritten::Kind::refused:
      go_back(written.stands);
      show(written.stands);
      call_at(Site::byte_write, [&] { throw RunFailure{written.failure}; });
  }
}

void CopyLoop::go_back(const ByteFilter& to) {
  input_->rewind_to(input_->position() -
                    static_cast<std::int64_t>(state_.filter.taken() - to.taken()));
  state_.filter = to;
  batch_taken_ = 0;
}

void CopyLoop::show(const ByteFilter& to) {
  draw_counters(console_, shown_, to);
  shown_ = to;
}

// The batch under way is settled first, and after a key the one being
// filled is written too; after a signal the close writes it. The counters
// count every byte handled.
void CopyLoop::stop_here(bool write_out) {
  if (!output_) return;
  if (write_out) {
    end_batch(false);
    call_at(Site::byte_write, [&] { channels_.batch_writes(output_channel, false); });
  } else {
    settle(output_->wait());
  }
  show(state_.filter);
}

}  // namespace nublo
