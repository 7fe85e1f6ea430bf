/*
 * Takes a waiting key and writes the operator's abort line, each console call made through call_at
 * under its own Site.
 */
#include "screen/copy_turn.h"

#include "console/console.h"
#include "screen/run_sites.h"
#include "screen/screen_layout.h"

namespace nublo {

bool key_pressed(Console& console) {
  return !call_at(Site::key_poll, [&] { return console.poll_key(); }).empty();
}

void write_abort_message(Console& console) {
  using namespace layout;
  // The move comes first, because write_line is given no position.
  call_at(Site::abort_move, [&] { console.move_cursor(end_row, abort_column); });
  call_at(Site::abort_line, [&] { console.write_line("*** Aborted by Operator"); });
}

}  // namespace nublo
