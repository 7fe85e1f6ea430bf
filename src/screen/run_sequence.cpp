#include "screen/run_sequence.h"

#include <array>
#include <string_view>

#include "channels/channel_table.h"
#include "console/console.h"
#include "screen/command_tail.h"
#include "screen/copy_counters.h"
#include "screen/copy_loop.h"
#include "screen/failure_text.h"
#include "screen/run_sites.h"
#include "screen/run_state.h"
#include "screen/screen_layout.h"

namespace nublo {
namespace {

struct BannerLine {
  std::int16_t row;
  std::int16_t column;
  std::string_view text;
  Site move_site;
  Site line_site;
};

constexpr std::array<BannerLine, 4> banner{{
    {2, 27, "NUBLO - The Quenthorax", Site::banner_move_1, Site::banner_line_1},
    {3, 27, layout::banner_version, Site::banner_move_2, Site::banner_line_2},
    {5, 15, "A program to remove EOF and FF from text files", Site::banner_move_3,
     Site::banner_line_3},
    {6, 21, "Copyright (C) 1993 The Quenthorax", Site::banner_move_4, Site::banner_line_4},
}};

using namespace layout;

class Run {
 public:
  Run(Console& console, ChannelTable& channels, RunState& state)
      : console_(console), channels_(channels), state_(state) {}

  // The run from the banner on, on the names in the state (an empty one is
  // asked for). A key during a wait (on a pipe, a device, or standard output
  // that takes nothing) ends it as the operator's key ends the copy.
  ExitStatus run();

 private:
  ExitStatus banner_names_and_copy();
  // Shows a name after its label, or asks for it; false when the answer is
  // empty.
  bool take_name(std::string& name, std::int16_t row, std::string_view label, Site move_site,
                 Site label_site, Site name_site, Site prompt_site);
  // From the opens to the close.
  ExitStatus open_and_copy();
  // A key during a wait outside the copy.
  ExitStatus end_at_key();
  bool open_files();
  // The run's trap: a failure leaving `step` is caught and only sets
  // failure_trapped; the run goes on after the step.
  template <class Step>
  void under_trap(Step&& step);
  void show_counters();
  void close_and_move_to_end_row();
  void report_open_failure();

  Console& console_;
  ChannelTable& channels_;
  RunState& state_;
  bool final_line_end_written_ = false;
};

template <class Step>
void Run::under_trap(Step&& step) {
  try {
    step();
  } catch (const RunFailure&) {
    state_.failure_trapped = true;
  }
}

ExitStatus Run::run() {
  try {
    return banner_names_and_copy();
  } catch (const KeyStop&) {
    return end_at_key();
  }
}

ExitStatus Run::banner_names_and_copy() {
  call_at(Site::clear_screen, [&] { console_.clear_screen(); });
  for (const BannerLine& line : banner) {
    call_at(line.move_site, [&] { console_.move_cursor(line.row, line.column); });
    call_at(line.line_site, [&] { console_.write_line(line.text); });
  }

  if (!take_name(state_.input_name, input_row, input_label, Site::input_move, Site::input_label,
                 Site::input_name, Site::input_prompt)) {
    return ExitStatus::stopped;
  }
  if (!take_name(state_.output_name, output_row, output_label, Site::output_move,
                 Site::output_label, Site::output_name, Site::output_prompt)) {
    close_and_move_to_end_row();
    return ExitStatus::stopped;
  }
  return open_and_copy();
}

ExitStatus Run::open_and_copy() {
  if (!open_files()) {
    report_open_failure();
    // The trap stays armed on this path until the end.
    under_trap([&] { close_and_move_to_end_row(); });
    return ExitStatus::failed;
  }

  state_.filter = ByteFilter();
  show_counters();
  console_.begin_copy();
  const bool reached_end = CopyLoop(state_, console_, channels_).run();
  // The operator has stopped the copy: what an output pipe still has to
  // take gets a second.
  if (!reached_end) channels_.drain_waits();
  call_at(Site::final_line_end, [&] { channels_.write_line(output_channel, ""); });
  final_line_end_written_ = true;
  close_and_move_to_end_row();
  return reached_end ? ExitStatus::completed : ExitStatus::stopped;
}

// The output's wait for a reader, or a wait for room for the final line end
// or the last bytes, ended by a key: the run ends as after the operator's key
// in the copy. A wait that a key ends puts nothing, so the final line end is
// written unless it was; what the output pipe still has to take gets a
// second.
ExitStatus Run::end_at_key() {
  channels_.drain_waits();
  write_abort_message(console_);
  if (channels_.is_open(output_channel) && !final_line_end_written_) {
    call_at(Site::final_line_end, [&] { channels_.write_line(output_channel, ""); });
  }
  close_and_move_to_end_row();
  return ExitStatus::stopped;
}

bool Run::take_name(std::string& name, std::int16_t row, std::string_view label, Site move_site,
                    Site label_site, Site name_site, Site prompt_site) {
  call_at(move_site, [&] { console_.move_cursor(row, label_column); });
  if (!name.empty()) {
    call_at(label_site, [&] { console_.write_text(label); });
    call_at(name_site, [&] { console_.write_line(name); });
    return true;
  }
  name = call_at(prompt_site, [&] { return console_.input_line(label); });
  return !name.empty();
}

bool Run::open_files() {
  // The trap is armed for the opens: a failure of either is caught, and the
  // name that failed is the one reported.
  state_.failure_trapped = false;
  under_trap([&] {
    call_at(Site::open_input, [&] { channels_.open_bytes(state_.input_name, input_channel); });
  });
  if (state_.failure_trapped) {
    state_.failed_name = state_.input_name;
    return false;
  }
  under_trap([&] {
    call_at(Site::open_output, [&] { channels_.open_append(state_.output_name, output_channel); });
  });
  if (state_.failure_trapped) {
    state_.failed_name = state_.output_name;
    return false;
  }
  return true;
}

void Run::report_open_failure() {
  // The two parts of the message are one step: a failure in the first skips
  // the name.
  under_trap([&] {
    call_at(Site::unable_text, [&] { console_.write_text(unable_to_open); });
    call_at(Site::unable_name, [&] { console_.write_line(state_.failed_name); });
  });
}

void Run::show_counters() {
  const CounterView counters = counter_view(state_.filter.counts());
  call_at(Site::lines_move, [&] { console_.move_cursor(lines_row, label_column); });
  call_at(Site::lines_label, [&] { console_.write_text(lines_label); });
  call_at(Site::lines_value, [&] { console_.write_number(counters.lines_copied); });
  call_at(Site::eof_move, [&] { console_.move_cursor(eof_row, label_column); });
  call_at(Site::eof_label, [&] { console_.write_text(eof_label); });
  call_at(Site::eof_value, [&] { console_.write_number_line(counters.eof_marks_removed); });
  call_at(Site::ff_move, [&] { console_.move_cursor(ff_row, label_column); });
  call_at(Site::ff_label, [&] { console_.write_text(ff_label); });
  call_at(Site::ff_value, [&] { console_.write_number_line(counters.form_feeds_removed); });
}

void Run::close_and_move_to_end_row() {
  call_at(Site::close_all, [&] { channels_.close_all(); });
  call_at(Site::end_row_move, [&] { console_.move_cursor(end_row); });
}

}  // namespace

ExitStatus run_sequence(Console& console, ChannelTable& channels, const std::string& command_tail) {
  // The tail is split before the banner is drawn; nothing can tell.
  RunState state;
  state.tail_rest = command_tail;
  state.input_name = take_word(state.tail_rest);
  state.output_name = take_word(state.tail_rest);
  return Run(console, channels, state).run();
}

}  // namespace nublo
