// A terminating signal sent to a run at a chosen moment, and what the run must
// leave behind whatever that moment: the output a prefix of the full result,
// the terminal's settings as they were with the cursor shown, and the process
// dead by that signal.
#pragma once

#include <signal.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "pty_session.h"

namespace nublo::e2e {

struct MomentResult {
  bool killed = false;          // died by the signal
  bool finished_first = false;  // ended by itself with the whole result before the signal came
  std::size_t output_bytes = 0;
  std::string fault;  // what did not hold; empty when everything did
};

// Moments this short are waited for without reading the terminal, so that
// they can fall anywhere in the start; the start writes too little to fill
// the terminal's buffer.
inline constexpr std::chrono::microseconds quiet_wait_limit{50000};

// Starts the run, sends `sig` `delay` after the start, and checks what it
// left: `output` must hold a prefix of `expected` (a missing file is empty).
inline MomentResult signal_at(const PtyOptions& options, int sig, std::chrono::microseconds delay,
                              const std::filesystem::path& output, const std::string& expected) {
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  MomentResult result;
  PtySession s(options);
  if (delay < quiet_wait_limit) {
    timespec pause{0, static_cast<long>(delay.count()) * 1000};
    while (nanosleep(&pause, &pause) != 0) {
    }
  } else {
    // Reading on while waiting: a run blocked on a full terminal would not move.
    s.wait_for([](const PtySession&) { return false; },
               std::chrono::duration_cast<std::chrono::milliseconds>(delay));
  }
  try {
    s.signal(sig);
  } catch (const std::runtime_error&) {
    // The run had ended and been reaped already.
  }
  const auto status = s.wait_exit(std::chrono::seconds(60));
  if (!status) {
    result.fault = "still running a minute after the signal";
    return result;
  }

  std::ifstream in(output, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  result.output_bytes = bytes.size();
  result.killed = *status == ExitStatus::killed_by(sig);
  result.finished_first = *status == ExitStatus::exit_code(0) && bytes == expected;
  if (!result.killed && !result.finished_first) {
    result.fault += "ended with " + describe(*status) + "; ";
  }
  if (bytes.size() > expected.size() || expected.compare(0, bytes.size(), bytes) != 0) {
    result.fault +=
        "the output (" + std::to_string(bytes.size()) + " bytes) is not a prefix of the result; ";
  }
  if (!same_settings(s.slave_termios(), s.initial_termios())) {
    result.fault += "terminal settings " + describe(s.slave_termios()) + " instead of " +
                    describe(s.initial_termios()) + "; ";
  }
  if (!s.cursor_visible()) result.fault += "the cursor is hidden; ";
  return result;
}

}  // namespace nublo::e2e
