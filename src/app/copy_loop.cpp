#include "app/copy_loop.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>

#include "app/run_sites.h"
#include "app/screen_layout.h"
#include "channels/channel_table.h"
#include "channels/channel_writer.h"
#include "console/console.h"
#include "console/number_text.h"
#include "system/spare_cpus.h"

namespace nublo {
namespace {

using namespace layout;

// The fast path polls the keyboard at least this often, in bytes.
constexpr std::size_t poll_interval = 16 * 1024;
static_assert(2 * CopyLoop::batch_input <= batch_buffer_size,
              "the batch buffer holds a batch's output with every form feed doubled");

// Counters count up by two's-complement addition, with no overflow test.
std::int16_t counted_up(std::int16_t count, std::uint64_t by = 1) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) +
                                   static_cast<std::uint16_t>(by));
}
std::int32_t counted_up(std::int32_t count, std::uint64_t by = 1) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) +
                                   static_cast<std::uint32_t>(by));
}

// A counter's cells as the byte loop leaves them: its number, then blanks
// as far as the widest number reaches. Drawn one value after another, the
// numbers leave nothing else there: a shorter number only follows a longer
// one when the count climbs from -10^k to -10^k + 1, and the longer one's
// last cell is a blank.
std::string counter_cells(std::int32_t count) {
  std::string cells(number_text(count).view());
  cells.resize(sizeof(NumberText::bytes), ' ');
  return cells;
}

}  // namespace

void write_abort_message(Console& console) {
  call_at(Site::abort_move, [&] { console.move_cursor(end_row, abort_column); });
  call_at(Site::abort_line, [&] { console.write_line("*** Aborted by Operator"); });
}

CopyLoop::CopyLoop(RunState& state, Console& console, ChannelTable& channels, CopyPath path)
    : state_(state), console_(console), channels_(channels), path_(path) {}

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
      state_.form_feeds_removed = counted_up(state_.form_feeds_removed);
      call_at(Site::ff_write, [&] { channels_.write_line(output_channel, ""); });
      call_at(Site::ff_redraw_move, [&] { console_.move_cursor(ff_row, ff_column); });
      call_at(Site::ff_redraw, [&] { console_.write_number_line(state_.form_feeds_removed); });
      break;
    case 26:
      state_.eof_marks_removed = counted_up(state_.eof_marks_removed);
      call_at(Site::eof_redraw_move, [&] { console_.move_cursor(eof_row, eof_column); });
      call_at(Site::eof_redraw, [&] { console_.write_number_line(state_.eof_marks_removed); });
      break;
    default:
      call_at(Site::byte_write, [&] { channels_.write_text(output_channel, state_.byte_text); });
      if (state_.byte_code == 13) state_.lines_copied = counted_up(state_.lines_copied);
      call_at(Site::lines_redraw_move, [&] { console_.move_cursor(lines_row, lines_column); });
      call_at(Site::lines_redraw, [&] { console_.write_number_line(state_.lines_copied); });
      break;
  }
}

bool CopyLoop::key_pressed() {
  return !call_at(Site::key_poll, [&] { return console_.poll_key(); }).empty();
}

bool CopyLoop::key_stops_copy() {
  if (!key_pressed()) return false;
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

// Batch by batch, each written while the next is filtered, or before it
// when every CPU is busy.
CopyLoop::Turn CopyLoop::copy_fast(const SpanChannels& channels) {
  input_ = &channels.input;
  output_.emplace(channels.output);
  filter_ = ByteFilter();
  lines_at_start_ = state_.lines_copied;
  eof_marks_at_start_ = state_.eof_marks_removed;
  form_feeds_at_start_ = state_.form_feeds_removed;
  position_at_start_ = input_->position();
  last_byte_ = state_.byte_code;
  channels_.batch_writes(output_channel, true);
  Turn turn = Turn::next;
  try {
    turn = copy_batches();
  } catch (const KeyAtWait&) {
    // What the batch holds was handled: it goes out as the copy ends.
    call_at(Site::byte_write, [&] { channels_.batch_writes(output_channel, false); });
    show_counts(here());
    input_ = nullptr;
    output_.reset();
    throw;
  }
  channels_.batch_writes(output_channel, false);
  show_counts(here());
  input_ = nullptr;
  output_.reset();
  if (turn == Turn::key) write_abort_message(console_);
  return turn;
}

CopyLoop::Turn CopyLoop::copy_batches() {
  Turn turn = Turn::next;
  bool batching = true;
  while (turn == Turn::next && batching) {
    current_start_ = here();
    helpers_ = spare_cpus().for_helpers();
    input_->read_next_meanwhile(helpers_);
    turn = copy_batch(batching);
    if (turn == Turn::output_failed) {
      turn = Turn::next;
      batching = false;
    } else if (batching) {
      batching = finish_batch(turn) && turn != Turn::no_room;
      if (turn == Turn::no_room) turn = Turn::next;
    }
  }
  return turn;
}

// The blocks of one batch: a file's blocks until batch_input bytes are
// taken, or one block of a pipe, which may have to be waited for. An empty
// block is the end of the input, or something only an ordinary read can
// say: one turn of the byte loop then, once the batch handed over is
// known to be out (false in `batching` when it did not go out whole).
CopyLoop::Turn CopyLoop::copy_batch(bool& batching) {
  const bool file = input_->positioned();
  // While a pipe is waited for, the screen is drawn: the batch handed over
  // must be known to have gone out first.
  if (!file && !wait_for_handed_over()) {
    batching = false;
    return Turn::next;
  }
  std::size_t taken = 0;
  do {
    const std::string_view block = input_->ahead();
    if (block.empty()) {
      if (taken > 0) return Turn::next;
      batching = wait_for_handed_over();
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
  // Room for the whole block's output at once: the output's buffer grows
  // to a batch only when a second block comes.
  output_->space(block.size() * ByteFilter::max_output_per_byte);
  while (!block.empty()) {
    const std::string_view part = block.substr(0, poll_interval);
    const FilterStep step =
        filter_.filter(part, output_->space(part.size() * ByteFilter::max_output_per_byte));
    input_->take(step.consumed);
    output_->appended(step.produced);
    if (step.consumed > 0) last_byte_ = static_cast<unsigned char>(part[step.consumed - 1]);
    block.remove_prefix(step.consumed);
    if (step.consumed < part.size()) return Turn::no_room;
    // Nothing that the batch handed over may have failed before can be
    // seen, or taken, until it is known to have gone out.
    if (handed_over_ && console_.poll_has_effect() && !wait_for_handed_over())
      return Turn::output_failed;
    if (key_pressed()) return Turn::key;
  }
  return Turn::next;
}

void CopyLoop::show_counts(const CopyPoint& point) {
  const FilterCounts& counts = point.counts;
  state_.lines_copied = counted_up(lines_at_start_, counts.lines_copied);
  state_.eof_marks_removed = counted_up(eof_marks_at_start_, counts.eof_marks_removed);
  state_.form_feeds_removed = counted_up(form_feeds_at_start_, counts.form_feeds_removed);
  state_.byte_code = point.last_byte;
  state_.byte_text.assign(1, static_cast<char>(point.last_byte));
  const auto handled = static_cast<std::uint64_t>(point.read_position - position_at_start_);
  const bool lines_changed = handled > counts.eof_marks_removed + counts.form_feeds_removed;
  const auto draw_form_feeds = [&] {
    if (counts.form_feeds_removed == 0) return;
    call_at(Site::ff_redraw_move, [&] { console_.move_cursor(ff_row, ff_column); });
    call_at(Site::ff_redraw,
            [&] { console_.write_line(counter_cells(state_.form_feeds_removed)); });
  };
  const auto draw_eof_marks = [&] {
    if (counts.eof_marks_removed == 0) return;
    call_at(Site::eof_redraw_move, [&] { console_.move_cursor(eof_row, eof_column); });
    call_at(Site::eof_redraw,
            [&] { console_.write_line(counter_cells(state_.eof_marks_removed)); });
  };
  const auto draw_lines = [&] {
    if (!lines_changed) return;
    call_at(Site::lines_redraw_move, [&] { console_.move_cursor(lines_row, lines_column); });
    call_at(Site::lines_redraw, [&] { console_.write_line(counter_cells(state_.lines_copied)); });
  };
  switch (point.last_byte) {
    case 12:
      draw_eof_marks();
      draw_lines();
      draw_form_feeds();
      break;
    case 26:
      draw_form_feeds();
      draw_lines();
      draw_eof_marks();
      break;
    default:
      draw_form_feeds();
      draw_eof_marks();
      draw_lines();
      break;
  }
}

CopyLoop::CopyPoint CopyLoop::here() const {
  return {.read_position = input_->position(),
          .output_count = output_->output_count(),
          .counts = filter_.counts(),
          .last_byte = last_byte_};
}
bool CopyLoop::finish_batch(Turn turn) {
  if (!wait_for_handed_over()) return false;
  if (turn == Turn::next && helpers_ && output_->hand_over()) {
    handed_over_ = true;
    handed_over_start_ = current_start_;
    return true;
  }
  return write_batch();
}

bool CopyLoop::wait_for_handed_over() {
  if (!handed_over_) return true;
  handed_over_ = false;
  const BatchWritten written = output_->wait();
  if (written.kind != BatchWritten::Kind::whole)
    return after_short_batch(written, handed_over_start_, current_start_.read_position);
  show_counts(current_start_);
  return true;
}

bool CopyLoop::write_batch() {
  const BatchWritten written = call_at(Site::byte_write, [&] { return output_->write(); });
  if (written.kind != BatchWritten::Kind::whole)
    return after_short_batch(written, current_start_, input_->position());
  show_counts(here());
  return true;
}

bool CopyLoop::after_short_batch(const BatchWritten& written, const CopyPoint& start,
                                 std::int64_t end) {
  if (written.kind == BatchWritten::Kind::refused) {
    take_back(start, end, std::numeric_limits<std::int64_t>::max());
    call_at(Site::byte_write, [&] { throw RunFailure{written.failure}; });
  }
  take_back(start, end, written.fails_at);
  // The byte loop meets the failing put at once when it lies in the batch,
  // without the key poll that the fast path made later.
  while (input_->position() < end && byte_turn(false) == Turn::next) {
  }
  return false;
}

// The counts at any point are those of the input before it: the batch's
// input is filtered again up to the point where its output reaches the put
// that fails. A form feed whose line end does not fit, and the bytes after
// it, are left to the byte loop; a mark right after the last byte that fits
// is handled, as the byte loop handles it.
void CopyLoop::take_back(const CopyPoint& start, std::int64_t end, std::int64_t fails_at) {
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
  filter_ = filter;
  output_->take_back(start.output_count + produced);
  show_counts(here());
}

}  // namespace nublo
