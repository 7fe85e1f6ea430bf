// The flags that the terminal layer's signal handlers set, and the handlers
// themselves. Handlers only set these flags; the program reads them where it
// draws and polls, so the copy's path costs a flag test and no system call.
//
// The terminal layer installs three handlers, each for as long as the object
// that needs it lives (a ScopedSignalHandler, system/scoped_signal_handler.h):
//   SIGALRM  the frame tick of TerminalDisplay's interval timer
//   SIGWINCH the terminal's size changed
//   SIGIO    input arrived on the terminal (O_ASYNC, set by TerminalKeys)
// Without one its flag stays as it is: no frame tick, no key arrival, and the
// copy's polls look at nothing new; the terminal still works.
// SIGALRM and SIGIO end the process by default: sent by another process
// they ask for a stop (system/stop.h), as the handlers of run control that
// they stand in for do. Run control installs its own for the signals that
// end the process, SIGTSTP and SIGCONT, and from them may call
// Terminal::restore_active(), Terminal::take_raw_again_active() and
// request_full_redraw(), which are async-signal-safe.
#pragma once

#include <csignal>

namespace nublo::async {

/// A frame is due: set by the frame tick, cleared when a frame is drawn.
extern volatile std::sig_atomic_t frame_due;
/// The terminal has input to look at: set by SIGIO (and by the frame tick
/// while the start of a key sequence waits for its rest, and a few times a
/// second besides, so that a hang-up is seen), cleared by the check that
/// reads it.
extern volatile std::sig_atomic_t input_ready;
/// The terminal's size changed: the next frame reads it and draws everything.
extern volatile std::sig_atomic_t resized;
/// The next frame draws everything (after SIGCONT, say).
extern volatile std::sig_atomic_t redraw_requested;
/// Set while a pending ESC waits for the rest of its sequence, so that the
/// frame tick asks for a real check of the input.
extern volatile std::sig_atomic_t escape_waiting;

/// Asks for the whole screen to be drawn again at the next refresh. Safe to
/// call from a signal handler.
inline void request_full_redraw() noexcept {
  redraw_requested = 1;
  frame_due = 1;
}

/// The handlers: each only sets flags.
void on_frame_tick(int signal, siginfo_t* info, void*) noexcept;
void on_resize(int signal, siginfo_t* info, void*) noexcept;
void on_input(int signal, siginfo_t* info, void*) noexcept;

}  // namespace nublo::async
