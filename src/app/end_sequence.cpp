#include "app/end_sequence.h"

#include <time.h>

#include "app/failure_text.h"
#include "app/run_sites.h"
#include "channels/channel_table.h"
#include "console/console.h"

namespace nublo {

void report_failure(Console& console, const RunFailure& failure, RunEnding& ending) {
  console.write_plain(failure_report(failure));
  if (ending.reported_count < ending.reported.size())
    ending.reported[ending.reported_count++] = failure;
  ending.abnormal_end = true;
  ending.status = ExitStatus::failed;
}

void break_run(Console& console, RunEnding& ending) {
  console.discard_typeahead();
  console.write_plain("*Break*");
  ending.abnormal_end = true;
  ending.status = ExitStatus::stopped;
}

void hold_before_exit(Console& console, RunEnding& ending) {
  console.write_plain("\r\nHit any key to return to system");
  console.flush();
  // A short pause, so that a key still held from before is not taken as the
  // answer.
  timespec pause{0, 150'000'000};
  while (nanosleep(&pause, &pause) != 0 && ending.signal == 0) {
  }
  console.discard_typeahead();
  try {
    console.wait_for_key();
  } catch (const SignalEnd& signal_end) {
    ending.signal = signal_end.signal;
  }
  console.write_plain("\r\n");
}

RunEnding end_sequence(Console& console, ChannelTable& channels, RunEnding ending) {
  // A key or a stop during a wait for room on a pipe now only shortens it.
  channels.begin_end();
  while (true) {
    try {
      call_at(Site::end_close, [&] { channels.close_all(); });
      break;
    } catch (const RunFailure& failure) {
      // The channel whose closing failed is closed already; the next pass
      // closes only what is left.
      report_failure(console, failure, ending);
    }
  }
  const ConsoleState& state = console.state();
  // The wait for a key is made only where the keyboard and the screen are
  // the console's.
  if (ending.abnormal_end && ending.signal == 0 && state.console_in && state.console_out)
    hold_before_exit(console, ending);
  console.restore_console();
  return ending;
}

}  // namespace nublo
