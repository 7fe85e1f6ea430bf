#include "screen/copy_loop.h"

#include "channels/channel_table.h"
#include "console/console.h"
#include "screen/copy_counters.h"
#include "screen/fast_path.h"
#include "screen/run_sites.h"
#include "screen/screen_layout.h"

namespace nublo {

using namespace layout;

CopyLoop::CopyLoop(RunState& state, Console& console, ChannelTable& channels, CopyPath path)
    : state_(state), console_(console), channels_(channels), path_(path) {}

bool CopyLoop::run() {
  try {
    // The first byte is always handled alone, so that a redraw that cannot
    // work fails where it always does, and a key typed ahead stops the copy
    // right after it.
    CopyTurn turn = byte_turn(true);
    if (turn == CopyTurn::next) {
      if (const std::optional<SpanChannels> channels = fast_path_channels()) {
        FastPath fast_path(state_, console_, channels_, *channels,
                           [this](bool poll) { return byte_turn(poll); });
        turn = fast_path.run();
      }
    }
    while (turn == CopyTurn::next) turn = byte_turn(true);
    return turn == CopyTurn::input_ended;
  } catch (const KeyStop&) {
    // A key stopped the copy: at the key poll, after the byte in hand, or
    // during a wait for bytes or for room, before it.
    write_abort_message(console_);
    return false;
  }
}

CopyTurn CopyLoop::byte_turn(bool poll) {
  if (call_at(Site::copy_at_end, [&] { return channels_.at_end(input_channel); }))
    return CopyTurn::input_ended;
  state_.byte_text =
      call_at(Site::copy_read, [&] { return channels_.read_bytes(1, input_channel); });
  if (state_.byte_text.empty()) return CopyTurn::input_ended;
  state_.byte_code = static_cast<unsigned char>(state_.byte_text[0]);
  handle_byte();
  if (poll && key_pressed(console_)) throw KeyStop{};
  return CopyTurn::next;
}

// The byte job at a width of one byte: the filter takes the byte, its
// output (none for a mark, CR LF for a form feed, else the byte) is
// written, and the counter it touched is redrawn.
void CopyLoop::handle_byte() {
  const FilterCounts before = state_.filter.counts();
  char output[ByteFilter::max_output_per_byte];
  const std::size_t produced = state_.filter.filter(state_.byte_text, output).produced;
  if (produced > 0) {
    const Site site = state_.byte_code == 12 ? Site::ff_write : Site::byte_write;
    call_at(site, [&] { channels_.write_text(output_channel, {output, produced}); });
  }
  draw_counters(console_, before, state_.filter.counts(), 1,
                static_cast<unsigned char>(state_.byte_code));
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

}  // namespace nublo
