// set_terminal_settings: the one way the program sets a terminal's settings,
// made again when a signal interrupts it (async-signal-safe); and the one way
// it finds a terminal's raw mode beside the settings it must put back.
#pragma once

#include <termios.h>

#include <optional>

namespace nublo {

// tcsetattr(2) with TCSANOW, repeated while a signal interrupts it; errno is
// that of the last try. Returns 0 or -1 as tcsetattr does.
int set_terminal_settings(int fd, const termios& settings) noexcept;

// A terminal's settings as found, to be put back, and the same in raw mode:
// no echo, no line buffering, no signals or flow control from keys, no CR
// translation, no output processing (cfmakeraw); with `reads_at_once`, a
// read returns at once with what is there.
struct RawMode {
  termios saved;
  termios raw;
};

// Nothing, errno set by tcgetattr, when `fd` has no settings to read.
std::optional<RawMode> read_raw_mode(int fd, bool reads_at_once) noexcept;

}  // namespace nublo
