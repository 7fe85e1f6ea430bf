#include "screen/end_run.h"

#include <chrono>

#include "channels/channel_table.h"
#include "console/console.h"
#include "screen/failure_text.h"
#include "screen/run_sites.h"
#include "system/signal_safe_wait.h"

namespace nublo {

void report_failure(Console& console, const RunFailure& failure, RunOutcome& outcome) {
  console.write_plain(failure_report(failure));
  if (outcome.reported_count < outcome.reported.size())
    outcome.reported[outcome.reported_count++] = failure;
  outcome.abnormal_end = true;
  outcome.end.status = ExitStatus::failed;
}

void break_run(Console& console, RunOutcome& outcome) {
  console.discard_typeahead();
  console.write_plain("*Break*");
  outcome.abnormal_end = true;
  outcome.end.status = ExitStatus::stopped;
}

void hold_before_exit(Console& console, RunOutcome& outcome) {
  console.write_plain("\r\nHit any key to return to system");
  console.flush();
  // A short pause, so that a key still held from before is not taken as the
  // answer; a stop cuts it short, and the wait for the key then ends at once.
  SignalSafeWait().wait(WaitFor{}, {}, std::chrono::milliseconds(150));
  console.discard_typeahead();
  try {
    console.wait_for_key();
  } catch (const SignalEnd& signal_end) {
    outcome.end.signal = signal_end.signal;
  }
  console.write_plain("\r\n");
}

RunOutcome end_run(Console& console, ChannelTable& channels, RunOutcome outcome) {
  // The switch of the run's waits: a key or a stop during a wait for room on
  // a pipe, a device or redirected output now only shortens it.
  channels.drain_on_key_or_stop();
  console.drain_on_key_or_stop();
  while (true) {
    try {
      call_at(Site::end_close, [&] { channels.close_all(); });
      break;
    } catch (const RunFailure& failure) {
      // The channel whose closing failed is closed already; the next pass
      // closes only what is left.
      report_failure(console, failure, outcome);
    }
  }
  const ConsoleState& state = console.state();
  // The wait for a key is made only where the keyboard and the screen are
  // the console's.
  if (outcome.abnormal_end && outcome.end.signal == 0 && state.console_in && state.console_out)
    hold_before_exit(console, outcome);
  console.restore_console();
  return outcome;
}

}  // namespace nublo
