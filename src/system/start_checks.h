// start_checks: what is settled before anything is shown: whether standard
// input and standard output are the console.
#pragma once

namespace nublo {

// Which standard streams are the console. A console that is both is what a
// run without redirection has.
struct ConsoleStreams {
  bool console_in = true;   // standard input is the console's keyboard
  bool console_out = true;  // standard output is the console's screen
};

// `terminal_fd` is the terminal the screen is drawn on (the controlling one,
// or, without one, a terminal of the standard streams opened by its name), or
// -1 when there is none. A standard stream counts as the console when it is
// that same terminal: with no terminal, neither does.
//
// The refusals for too old an operating system and the start-up "Out of
// memory" have no counterpart on Linux: any kernel that runs the program
// serves it, and its fixed data is part of the executable. Their texts stay
// in the failure table. Switching off the break checking has its
// counterpart in raw mode: while the keyboard is read the terminal's own
// signal keys are off, and the terminal's settings are put back at the end.
ConsoleStreams start_checks(int terminal_fd);

// Which standard streams were closed when the program started.
struct ClosedStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

// A standard stream that is closed at start is opened on /dev/null, so that
// no file the run opens takes its number: in the screen run a closed
// standard input then reads as used up, and writes to a closed standard
// output are lost, as failed writes are. A batch run, told which were
// closed, keeps them closed for what it was asked to read or write there.
// Runs before anything else is opened.
ClosedStreams fill_closed_standard_streams();

}  // namespace nublo
