#include "app/copy_loop.h"

#include <algorithm>
#include <span>

#include "app/byte_scan.h"
#include "app/run_sites.h"
#include "app/screen_layout.h"
#include "channels/channel_table.h"
#include "channels/channel_writer.h"
#include "console/console.h"

namespace nublo {
namespace {

using namespace layout;

// The fast path polls the keyboard at least this often, in bytes.
constexpr std::size_t poll_interval = 16 * 1024;
static_assert(2 * CopyLoop::batch_input <= batch_buffer_size,
              "the batch buffer holds a batch's output with every form feed doubled");

// Counters are raised by two's-complement addition with no overflow test.
std::int16_t raised(std::int16_t count) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) + 1u);
}
std::int32_t raised(std::int32_t count, std::size_t by = 1) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) +
                                   static_cast<std::uint32_t>(by));
}

}  // namespace

void write_abort_message(Console& console) {
  call_at(Site::abort_move, [&] { console.move_cursor(end_row, abort_column); });
  call_at(Site::abort_line, [&] { console.write_line("*** Aborted by Operator"); });
}

CopyLoop::CopyLoop(RunState& state, Console& console, ChannelTable& channels, CopyPath path)
    : state_(state),
      console_(console),
      channels_(channels),
      path_(path),
      checkpoint_{.screen = Screen(console.screen().width(), console.screen().height())},
      handed_over_checkpoint_{.screen =
                                  Screen(console.screen().width(), console.screen().height())} {}

bool CopyLoop::run() {
  try {
    // The first byte is always handled alone, so that a redraw that cannot
    // work fails where it always does, and a key typed ahead stops the copy
    // right after it.
    Turn turn = byte_turn(true);
    if (turn == Turn::next) {
      const std::optional<SpanChannels> channels = fast_path_channels();
      turn = channels ? copy_fast(*channels) : Turn::next;
    }
    while (turn == Turn::next) turn = byte_turn(true);
    return turn == Turn::input_ended;
  } catch (const KeyAtWait&) {
    // A key ended a wait for bytes or for room: the byte in hand was not
    // handled, and the copy stops as at the key poll.
    write_abort_message(console_);
    return false;
  }
}

CopyLoop::Turn CopyLoop::byte_turn(bool poll) {
  if (call_at(Site::copy_at_end, [&] { return channels_.at_end(input_channel); }))
    return Turn::input_ended;
  state_.byte_text =
      call_at(Site::copy_read, [&] { return channels_.read_bytes(1, input_channel); });
  if (state_.byte_text.empty()) return Turn::input_ended;
  state_.byte_code = static_cast<unsigned char>(state_.byte_text[0]);
  handle_byte();
  return poll && key_stops_copy() ? Turn::key : Turn::next;
}

void CopyLoop::handle_byte() {
  switch (state_.byte_code) {
    case 12:
      state_.form_feeds_removed = raised(state_.form_feeds_removed);
      call_at(Site::ff_write, [&] { channels_.write_line(output_channel, ""); });
      call_at(Site::ff_redraw_move, [&] { console_.move_cursor(ff_row, ff_column); });
      call_at(Site::ff_redraw, [&] { console_.write_number_line(state_.form_feeds_removed); });
      break;
    case 26:
      state_.eof_marks_removed = raised(state_.eof_marks_removed);
      call_at(Site::eof_redraw_move, [&] { console_.move_cursor(eof_row, eof_column); });
      call_at(Site::eof_redraw, [&] { console_.write_number_line(state_.eof_marks_removed); });
      break;
    default:
      call_at(Site::byte_write, [&] { channels_.write_text(output_channel, state_.byte_text); });
      if (state_.byte_code == 13) state_.lines_copied = raised(state_.lines_copied);
      call_at(Site::lines_redraw_move, [&] { console_.move_cursor(lines_row, lines_column); });
      call_at(Site::lines_redraw, [&] { console_.write_number_line(state_.lines_copied); });
      break;
  }
}

bool CopyLoop::key_stops_copy() {
  if (call_at(Site::key_poll, [&] { return console_.poll_key(); }).empty()) return false;
  write_abort_message(console_);
  return true;
}

// Spans need both files to be files, and a screen and keyboard whose work per
// byte can be done once per span: with standard output redirected every
// counter text goes there, and with standard input redirected every poll
// takes a byte.
std::optional<SpanChannels> CopyLoop::fast_path_channels() {
  const ConsoleState& state = console_.state();
  if (path_ != CopyPath::fastest || !state.console_in || !state.console_out) return std::nullopt;
  return channels_.span_channels(input_channel, output_channel);
}

// Batch by batch, each from a checkpoint to its output, which is written
// while the next batch is copied.
CopyLoop::Turn CopyLoop::copy_fast(const SpanChannels& channels) {
  input_ = &channels.input;
  output_ = &channels.output;
  channels_.batch_writes(output_channel, true);
  Turn turn = Turn::next;
  try {
    turn = copy_batches();
  } catch (const KeyAtWait&) {
    // What the batch holds was handled: it goes out as the copy ends.
    call_at(Site::byte_write, [&] { channels_.batch_writes(output_channel, false); });
    input_ = nullptr;
    output_ = nullptr;
    throw;
  }
  channels_.batch_writes(output_channel, false);
  input_ = nullptr;
  output_ = nullptr;
  return turn;
}

CopyLoop::Turn CopyLoop::copy_batches() {
  Turn turn = Turn::next;
  bool batching = true;
  while (turn == Turn::next && batching) {
    take_checkpoint(checkpoint_);
    turn = copy_batch(batching);
    if (turn == Turn::output_failed) {
      turn = Turn::next;
      batching = false;
    } else if (batching) {
      batching = finish_batch(turn);
    }
  }
  return turn;
}

// The blocks of one batch: a file's blocks until batch_input bytes are
// taken, or one block of a pipe, which may have to be waited for. An empty
// block is the end of the input, or something only an ordinary read can
// say: one turn of the byte loop then, once the batch handed over is
// settled (false in `batching` when it did not go out whole).
CopyLoop::Turn CopyLoop::copy_batch(bool& batching) {
  const bool file = input_->positioned();
  // While a pipe is waited for, the screen is brought up to date: the batch
  // handed over must be known to have gone out first.
  if (!file && !settle_handed_over()) {
    batching = false;
    return Turn::next;
  }
  std::size_t taken = 0;
  do {
    const std::string_view block = input_->ahead();
    if (block.empty()) {
      if (taken > 0) return Turn::next;
      batching = settle_handed_over();
      return batching ? byte_turn(true) : Turn::next;
    }
    const std::string_view part = block.substr(0, batch_input - taken);
    const Turn turn = copy_block(part);
    if (turn != Turn::next) return turn;
    taken += part.size();
  } while (file && taken < batch_input);
  return Turn::next;
}

CopyLoop::Turn CopyLoop::copy_block(std::string_view block) {
  std::size_t i = 0;
  std::size_t next_poll = std::min(block.size(), poll_interval);
  while (i < block.size()) {
    // The run is copied straight into the waiting batch, which has room for
    // a whole batch; should it not, the byte goes the byte loop's way.
    const std::span<char> space = output_->batch_space();
    OrdinaryRun run;
    if (space.size() >= next_poll - i)
      run = copy_ordinary_run(block.data() + i, next_poll - i, space.data());
    if (run.length > 0) {
      input_->take(run.length);
      copy_ordinary_bytes(space.first(run.length), run.carriage_returns);
      i += run.length;
    } else {
      const char byte = block[i];
      input_->take(1);
      state_.byte_text.assign(1, byte);
      state_.byte_code = static_cast<unsigned char>(byte);
      handle_byte();
      last_was_ordinary_ = false;
      ++i;
    }
    if (i >= next_poll) {
      next_poll = std::min(block.size(), i + poll_interval);
      redraw_lines_copied();
      // Nothing that the batch handed over may have failed before can be
      // seen, or taken, until it is known to have gone out.
      if (handed_over_ && console_.poll_has_effect() && !settle_handed_over())
        return Turn::output_failed;
      if (key_stops_copy()) return Turn::key;
    }
  }
  return Turn::next;
}

// A run of bytes that are neither 12 nor 26, already copied into the batch:
// taken as written, and the lines counter raised by the carriage returns
// among them. Its redraw waits for the next poll: only then can the screen
// be seen, and the counter's cells are drawn by nothing else.
void CopyLoop::copy_ordinary_bytes(std::span<const char> copied, std::size_t carriage_returns) {
  output_->batch_appended(copied.size());
  state_.lines_copied = raised(state_.lines_copied, carriage_returns);
  state_.byte_text.assign(1, copied.back());
  state_.byte_code = static_cast<unsigned char>(copied.back());
  lines_redraw_due_ = true;
  last_was_ordinary_ = true;
}

// Draws the lines counter as the last of the deferred redraws would have
// left it. When a form feed or a mark came after it, that byte's redraw left
// the cursor, and it goes back there.
void CopyLoop::redraw_lines_copied() {
  if (!lines_redraw_due_) return;
  lines_redraw_due_ = false;
  const int row = console_.screen().cursor_row();
  call_at(Site::lines_redraw_move, [&] { console_.move_cursor(lines_row, lines_column); });
  call_at(Site::lines_redraw, [&] { console_.write_number_line(state_.lines_copied); });
  if (!last_was_ordinary_) console_.move_cursor(static_cast<std::int16_t>(row), 1);
}

void CopyLoop::take_checkpoint(Checkpoint& checkpoint) {
  checkpoint.read_position = input_->position();
  checkpoint.output_count = output_->output_count();
  checkpoint.lines_copied = state_.lines_copied;
  checkpoint.eof_marks_removed = state_.eof_marks_removed;
  checkpoint.form_feeds_removed = state_.form_feeds_removed;
  checkpoint.screen.copy_from(console_.screen());
}

void CopyLoop::return_to_checkpoint(const Checkpoint& checkpoint) {
  input_->rewind_to(checkpoint.read_position);
  output_->rewind_output(checkpoint.output_count);
  state_.lines_copied = checkpoint.lines_copied;
  state_.eof_marks_removed = checkpoint.eof_marks_removed;
  state_.form_feeds_removed = checkpoint.form_feeds_removed;
  console_.screen().copy_from(checkpoint.screen);
}

bool CopyLoop::finish_batch(Turn turn) {
  if (!settle_handed_over()) return false;
  if (turn == Turn::next && output_->submit()) {
    handed_over_ = true;
    std::swap(checkpoint_, handed_over_checkpoint_);
    return true;
  }
  return commit();
}

// Waits for the batch handed over. When it did not go out whole, the copy
// goes back to where that batch ended, dropping what came since, and goes on
// as a commit of that batch would have gone on.
bool CopyLoop::settle_handed_over() {
  if (!handed_over_) return true;
  handed_over_ = false;
  const auto outcome = output_->settle();
  if (outcome == ChannelWriter::Commit::done) return true;
  return_to_checkpoint(checkpoint_);
  return after_short_batch(outcome, handed_over_checkpoint_);
}

// Writes out the batch; false when the byte loop must do the rest of the
// copy.
bool CopyLoop::commit() {
  const auto outcome = call_at(Site::byte_write, [&] { return output_->commit(); });
  return outcome == ChannelWriter::Commit::done || after_short_batch(outcome, checkpoint_);
}

// When the disk has filled, the byte loop fails where writes of 512 bytes
// fail; when that place lies in the batch, the batch is handled again byte
// by byte from its start, without polls, and the failure comes there. A
// refused write fails at once.
bool CopyLoop::after_short_batch(ChannelWriter::Commit outcome, const Checkpoint& checkpoint) {
  switch (outcome) {
    case ChannelWriter::Commit::done:
      return true;
    case ChannelWriter::Commit::fails_later:
      return false;
    case ChannelWriter::Commit::refused:
      call_at(Site::byte_write, [&] { output_->raise_refused(); });
      return false;
    case ChannelWriter::Commit::replay_needed:
      break;
  }
  return_to_checkpoint(checkpoint);
  while (byte_turn(false) == Turn::next) {
  }
  return false;
}

}  // namespace nublo
