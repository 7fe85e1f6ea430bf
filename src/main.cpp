// The program's entry: the command line, the start checks, the run on the
// terminal or the batch run, the one end of the run that every way of ending
// goes through, and the exit status.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "batch/batch_run.h"
#include "channels/channel_table.h"
#include "console/console.h"
#include "console/redirected_output.h"
#include "console/stdin_keys.h"
#include "run/command_line.h"
#include "screen/command_tail.h"
#include "screen/end_run.h"
#include "screen/failure_text.h"
#include "screen/run_sequence.h"
#include "system/locale_encoding.h"
#include "system/memory_reserve.h"
#include "system/signals.h"
#include "system/start_checks.h"
#include "system/stop.h"
#include "system/terminal_device.h"
#include "system/write_until_done.h"
#include "terminal/terminal.h"
#include "terminal/terminal_caps.h"
#include "terminal/terminal_display.h"
#include "terminal/terminal_keys.h"
#include "text/locale_charset.h"
#include "text/locale_text.h"

namespace nublo {
namespace {

void put_terminal_back() noexcept { Terminal::restore_active(); }

void take_terminal_again() noexcept {
  Terminal::take_raw_again_active();
  TerminalDisplay::redraw_all();
}

// std::terminate with no exception under way: the system had no memory left
// even to raise the failure. No report can be shown: the terminal is put
// back, standard error says why, and the run ends with the status of a
// failure. Any other way here is a fault of the program: the terminal is put
// back, and the abort goes on.
[[noreturn]] void end_without_memory() noexcept {
  put_terminal_back();
  if (!std::current_exception()) {
    say_out_of_memory();
    std::_Exit(static_cast<int>(ExitStatus::failed));
  }
  std::abort();
}

// What a failure report, the end of the run and their lines need when
// memory has run out, set aside at start.
constexpr std::size_t memory_for_the_report = 64 * 1024;

// The waits on pipes, devices and redirected standard output: the screen is
// brought up to date before them and, when the keyboard is the terminal, a
// key that the key poll reports ends them.
WaitHooks channel_wait_hooks(Console& console, Display& display, const Screen& screen,
                             TerminalKeys* keys, int keyboard) {
  WaitHooks hooks;
  hooks.before_waiting = [&display, &screen] { display.refresh(screen, true); };
  if (keys == nullptr) return hooks;
  hooks.keyboard = keyboard;
  hooks.key_ends_wait = [&console, keys] {
    keys->check_now();
    return !console.poll_key().empty();
  };
  return hooks;
}

// The encoding the locale spells names in: UTF-8, its own character set of
// one byte per character (read through iconv into `charset`, which the
// caller keeps for the run), or, in the C locale and for a set iconv cannot
// read so, the names' bytes.
HostNames host_name_encoding(std::optional<SingleByteCharset>& charset) {
  const char* codeset = locale_codeset();
  if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return LocaleEncoding::utf8;
  charset = SingleByteCharset::read(codeset);
  if (!charset) return LocaleEncoding::bytes;
  return {LocaleEncoding::charset, &*charset};
}

// Runs the sequence and turns every way it ends into a RunOutcome.
RunOutcome run(Console& console, const std::function<ExitStatus()>& sequence) {
  RunOutcome outcome;
  try {
    outcome.end.status = sequence();
  } catch (const RunFailure& failure) {
    report_failure(console, failure, outcome);
  } catch (const BreakRun&) {
    break_run(console, outcome);
  } catch (const QuietEnd& end) {
    outcome.end.status = end.status;
  } catch (const SignalEnd& end) {
    outcome.end.signal = end.signal;
  } catch (const KeyStop&) {
    // A key during a wait that the run sequence does not end itself.
    outcome.end.status = ExitStatus::stopped;
  } catch (const std::bad_alloc&) {
    // Outside the calls of the run, which report it as their own failure.
    report_failure(console, RunFailure{failure_code::out_of_memory}, outcome);
  }
  return outcome;
}

// Installs the signal handlers; false, with a line on standard error, when
// the system refused one.
bool signals_handled(TerminalHooks hooks) {
  const int error = install_signal_handlers(hooks);
  if (error == 0) return true;
  const std::string line =
      std::string("nublo: cannot handle signals: ") + std::strerror(error) + "\n";
  write_until_done(STDERR_FILENO, line.data(), line.size());
  return false;
}

// Writes the text; a failed write is lost.
void print(int fd, const std::string& text) { write_until_done(fd, text.data(), text.size()); }

// --help and --version print their text, and say so when standard output
// does not take it (a closed one among them); a usage error says what is
// wrong. Nothing is drawn and no file is touched.
RunEnd answer(const CommandLine& line, const ClosedStreams& closed, bool utf8) {
  if (line.command == Command::usage_error) {
    print(STDERR_FILENO, usage_error_text(line, utf8));
    return {ExitStatus::stopped};
  }
  if (closed.output) {
    print(STDERR_FILENO, write_error_text(EBADF));
    return {ExitStatus::failed};
  }
  const std::string text = line.command == Command::help ? usage_text() : version_text();
  const WriteResult written = write_until_done(STDOUT_FILENO, text.data(), text.size());
  if (written.written == text.size()) return {ExitStatus::completed};
  print(STDERR_FILENO, write_error_text(written.error != 0 ? written.error : EIO));
  return {ExitStatus::failed};
}

// A batch run: the copies with no screen, no keys and no terminal; nothing
// is read from standard input or written to standard output but what a name
// "-" and --report ask for. A stop ends it once the files are closed, by the
// same signal.
RunEnd batch_program(const CommandLine& line, const ClosedStreams& closed, bool utf8) {
  const bool sigpipe_ends_run = sigpipe_at_default();
  if (!signals_handled(TerminalHooks{})) return {ExitStatus::failed};
  std::optional<BatchJob> job = batch_job(line, utf8);
  if (!job) return {ExitStatus::failed};
  job->closed = closed;
  job->sigpipe_ends_run = sigpipe_ends_run;
  return run_batch(*job);
}

// The whole program but its end: every way it goes gives the RunEnd that
// the process ends by, once everything the run held (the terminal first) is
// put back.
RunEnd program(int argc, char** argv) {
  std::set_terminate(end_without_memory);
  const ClosedStreams closed = fill_closed_standard_streams();
  const CommandLine line = read_command_line(argc, argv);
  // A batch run's names are host paths; only its lines on standard error
  // (and a usage error's) need to know whether the locale is UTF-8, which
  // the environment says without the cost of loading the locale.
  if (line.command == Command::batch) return batch_program(line, closed, environment_names_utf8());
  if (line.command != Command::run) return answer(line, closed, environment_names_utf8());
  set_memory_aside(memory_for_the_report);
  // Names are code page 437 inside; the host spells them in the locale's
  // encoding, and the command line comes in it. The locale's own character
  // set, when it has one, is kept here for the run: the names, the
  // terminal's glyphs and its keys are in it.
  std::optional<SingleByteCharset> locale_charset;
  const HostNames host_names = host_name_encoding(locale_charset);
  const TerminalCaps caps = caps_from_environment(host_names);
  // The terminal takes raw mode only when it is also the keyboard.
  std::unique_ptr<Terminal> terminal = Terminal::open_controlling_screen(caps);
  const ConsoleStreams streams = start_checks(terminal ? terminal->fd() : -1);
  // The handlers first: a signal that comes once raw mode is taken must find
  // the way to put it back.
  if (!signals_handled(TerminalHooks{put_terminal_back, take_terminal_again}))
    return {ExitStatus::failed};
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
    terminal_keys->set_before_waiting([&] { terminal_display->refresh(screen, false); });
  }

  RedirectedOutput redirected(STDOUT_FILENO);
  Console console(screen, display, keys, streams, &redirected);
  ChannelTable channels(host_names);
  // An output opened on the terminal the run draws on, by whatever name, is
  // the console: its bytes become the screen's cells.
  if (const std::optional<dev_t> screen_device =
          terminal ? terminal_device(terminal->fd()) : std::nullopt) {
    channels.set_console_device({*screen_device, [&console](std::string_view bytes) {
                                   console.write_device_bytes(bytes);
                                 }});
  }
  // The waits for a pipe, a device or redirected standard output: the
  // screen drawn, the keys watched.
  const WaitHooks wait_hooks =
      channel_wait_hooks(console, display, screen, terminal_keys ? &*terminal_keys : nullptr,
                         terminal ? terminal->fd() : -1);
  channels.set_wait_hooks(wait_hooks);
  redirected.set_wait_hooks(wait_hooks);
  if (stdin_keys) stdin_keys->set_wait_hooks(wait_hooks);

  RunOutcome outcome = run(console, [&] {
    return run_sequence(console, channels, command_tail(line.names, host_names));
  });
  outcome = end_run(console, channels, outcome);
  redirected.flush();

  // A stop that came during the end ends the process by its signal too.
  if (outcome.end.signal == 0) outcome.end.signal = stop_asked();
  return outcome.end;
}

// The process ends as the run did: killed by the signal that ended it, or
// with its status.
int end_process(const RunEnd& end) {
  if (end.signal != 0) die_by_signal(end.signal);
  return static_cast<int>(end.status);
}

}  // namespace
}  // namespace nublo

// Running out of memory where no report can be shown (before the console
// exists, or in the report itself) ends the run here, after everything on the
// way has been unwound: the channels closed and the terminal put back; then
// standard error says why.
int main(int argc, char** argv) {
  nublo::RunEnd end;
  try {
    end = nublo::program(argc, argv);
  } catch (const std::bad_alloc&) {
    nublo::say_out_of_memory();
    end.status = nublo::ExitStatus::failed;
  }
  return nublo::end_process(end);
}
