/*
 * Reads and sets terminal settings through termios; read_raw_mode only works out the raw settings
 * and leaves the terminal unchanged.
 */
#include "system/terminal_settings.h"

#include "system/interrupted_calls.h"

namespace nublo {

int set_terminal_settings(int fd, const termios& settings) noexcept {
  return retry_interrupted([&] { return ::tcsetattr(fd, TCSANOW, &settings); });
}

std::optional<RawMode> read_raw_mode(int fd, bool reads_at_once) noexcept {
  RawMode mode{};
  if (::tcgetattr(fd, &mode.saved) != 0) return std::nullopt;
  mode.raw = mode.saved;
  ::cfmakeraw(&mode.raw);
  if (reads_at_once) {
    // With VMIN and VTIME both 0, a read that finds no input returns 0 instead of waiting.
    mode.raw.c_cc[VMIN] = 0;
    mode.raw.c_cc[VTIME] = 0;
  }
  return mode;
}

}  // namespace nublo
