// set_terminal_settings: the one way the program sets a terminal's settings,
// made again when a signal interrupts it. Async-signal-safe.
#pragma once

#include <termios.h>

namespace nublo {

// tcsetattr(2) with TCSANOW, repeated while a signal interrupts it; errno is
// that of the last try. Returns 0 or -1 as tcsetattr does.
int set_terminal_settings(int fd, const termios& settings) noexcept;

}  // namespace nublo
