// The places in the run sequence where an operation is called. A failure
// carries the place of the call that failed; the report prints it as the
// address segment:offset.
#pragma once

#include <cstdint>
#include <new>

#include "base/run_failure.h"

namespace nublo {

inline constexpr std::uint16_t run_segment = 0x1F3A;

// One offset per call, in the order of the run.
enum class Site : std::uint16_t {
  clear_screen = 0x0021,
  banner_move_1 = 0x002C,
  banner_line_1 = 0x0037,
  banner_move_2 = 0x0042,
  banner_line_2 = 0x004D,
  banner_move_3 = 0x0058,
  banner_line_3 = 0x0063,
  banner_move_4 = 0x006E,
  banner_line_4 = 0x0079,
  input_move = 0x0084,
  input_label = 0x008F,
  input_name = 0x009A,
  input_prompt = 0x00A5,
  output_move = 0x00B0,
  output_label = 0x00BB,
  output_name = 0x00C6,
  output_prompt = 0x00D1,
  open_input = 0x00DC,
  open_output = 0x00E7,
  lines_move = 0x00F2,
  lines_label = 0x00FD,
  lines_value = 0x0108,
  eof_move = 0x0113,
  eof_label = 0x011E,
  eof_value = 0x0129,
  ff_move = 0x0134,
  ff_label = 0x013F,
  ff_value = 0x014A,
  copy_at_end = 0x0155,
  copy_read = 0x0160,
  ff_write = 0x016B,
  ff_redraw_move = 0x0176,
  ff_redraw = 0x0181,
  eof_redraw_move = 0x018C,
  eof_redraw = 0x0197,
  byte_write = 0x01A2,
  lines_redraw_move = 0x01AD,
  lines_redraw = 0x01B8,
  key_poll = 0x01C3,
  abort_move = 0x01CE,
  abort_line = 0x01D9,
  final_line_end = 0x01E4,
  close_all = 0x01EF,
  end_row_move = 0x01FA,
  unable_text = 0x0205,
  unable_name = 0x0210,
  end_close = 0x021B,
};

// Calls `operation` as the call at `site`: a failure leaving it is given
// that place, and so is running out of memory, which is failure 7.
template <class Operation>
decltype(auto) call_at(Site site, Operation&& operation) {
  const RunSite place{run_segment, static_cast<std::uint16_t>(site)};
  try {
    return operation();
  } catch (RunFailure& failure) {
    failure.site = place;
    throw;
  } catch (const std::bad_alloc&) {
    throw RunFailure{failure_code::out_of_memory, place};
  }
}

}  // namespace nublo
