#include "terminal/async_flags.h"

#include "system/signals.h"
#include "system/stop.h"

namespace nublo::async {

volatile std::sig_atomic_t frame_due = 0;
volatile std::sig_atomic_t input_ready = 0;
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t redraw_requested = 0;
volatile std::sig_atomic_t escape_waiting = 0;

namespace {

// Every this many frame ticks the terminal is looked at for real, whatever
// SIGIO said: a terminal that hangs up need not send it, and its end must
// still end the run.
constexpr int ticks_between_looks = 8;
volatile std::sig_atomic_t ticks_since_look = 0;

}  // namespace

// The interval timer and the terminal's input come from the system; the same
// signal from another process is one that ends the process by default.
void on_frame_tick(int signal, siginfo_t* info, void*) noexcept {
  if (sent_by_another_process(info)) {
    ask_stop(signal);
    return;
  }
  frame_due = 1;
  ticks_since_look = ticks_since_look + 1;
  if (escape_waiting || ticks_since_look >= ticks_between_looks) {
    ticks_since_look = 0;
    input_ready = 1;
  }
}

void on_resize(int, siginfo_t*, void*) noexcept {
  resized = 1;
  frame_due = 1;
}

void on_input(int signal, siginfo_t* info, void*) noexcept {
  if (sent_by_another_process(info)) {
    ask_stop(signal);
    return;
  }
  input_ready = 1;
}

}  // namespace nublo::async
