// The program's entry: the start checks, the run, the one end sequence that
// every way of ending goes through, and the exit status.
#include <unistd.h>

#include <memory>
#include <optional>

#include "channels/channel_table.h"
#include "console/console.h"
#include "console/redirected_output.h"
#include "console/stdin_keys.h"
#include "app/command_tail.h"
#include "app/run_sequence.h"
#include "app/end_sequence.h"
#include "system/locale_encoding.h"
#include "system/signals.h"
#include "system/start_checks.h"
#include "system/stop.h"
#include "terminal/terminal.h"
#include "terminal/terminal_caps.h"
#include "terminal/terminal_display.h"
#include "terminal/terminal_keys.h"

namespace nublo {
namespace {

void put_terminal_back() noexcept { Terminal::restore_active(); }

void take_terminal_again() noexcept {
  Terminal::take_raw_again_active();
  TerminalDisplay::redraw_all();
}

// Runs the sequence and turns every way it ends into a RunEnding.
RunEnding run(Console& console, ChannelTable& channels, const std::string& tail) {
  RunEnding ending;
  try {
    ending.status = run_sequence(console, channels, tail);
  } catch (const RunFailure& failure) {
    report_failure(console, failure, ending);
  } catch (const BreakRun&) {
    break_run(console, ending);
  } catch (const EndRun& end) {
    ending.status = end.status;
  } catch (const SignalEnd& end) {
    ending.signal = end.signal;
  }
  return ending;
}

int program(int argc, char** argv) {
  fill_closed_standard_streams();
  // Names are code page 437 inside; the host spells them in the locale's
  // encoding, and the command line comes in it.
  const LocaleEncoding host_names =
      locale_encoding_is_utf8() ? LocaleEncoding::utf8 : LocaleEncoding::bytes;
  const TerminalCaps caps = caps_from_environment();
  // The terminal takes raw mode only when it is also the keyboard.
  std::unique_ptr<Terminal> terminal = Terminal::open_controlling_screen(caps);
  const ConsoleStreams streams = start_checks(terminal ? terminal->fd() : -1);
  // The handlers first: a signal that comes once raw mode is taken must find
  // the way to put it back.
  install_signal_handlers(TerminalHooks{put_terminal_back, take_terminal_again});
  if (terminal && streams.console_in) terminal->take_keyboard();

  ScreenSize size;
  if (terminal) size = choose_screen_size(terminal->size().columns, terminal->size().rows);
  Screen screen(size.width, size.height);

  NullDisplay no_display;
  std::optional<TerminalDisplay> terminal_display;
  if (terminal) terminal_display.emplace(*terminal, 30);
  Display& display = terminal_display ? static_cast<Display&>(*terminal_display) : no_display;

  std::optional<TerminalKeys> terminal_keys;
  std::optional<StdinKeys> stdin_keys;
  if (streams.console_in) {
    terminal_keys.emplace(*terminal);
  } else {
    stdin_keys.emplace(STDIN_FILENO);
  }
  KeySource& keys = terminal_keys ? static_cast<KeySource&>(*terminal_keys) : *stdin_keys;
  // While a prompt waits for a key, a resize or a continue still redraws.
  if (terminal_keys && terminal_display) {
    terminal_keys->on_interrupted_wait([&] { terminal_display->refresh(screen, false); });
  }

  RedirectedOutput redirected(STDOUT_FILENO);
  Console console(screen, display, keys, streams, &redirected);
  ChannelTable channels(host_names);
  // An input pipe that has nothing yet: what the screen shows so far goes
  // out before the wait.
  channels.before_waiting_for_input([&] { display.refresh(screen, true); });

  RunEnding ending = run(console, channels, command_tail(argc, argv, host_names));
  ending = end_sequence(console, channels, ending);
  redirected.flush();

  const int signal = ending.signal != 0 ? ending.signal : stop_asked();
  terminal_keys.reset();
  terminal_display.reset();
  terminal.reset();
  if (signal != 0) die_by_signal(signal);
  return static_cast<int>(ending.status);
}

}  // namespace
}  // namespace nublo

int main(int argc, char** argv) { return nublo::program(argc, argv); }
