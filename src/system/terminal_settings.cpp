#include "system/terminal_settings.h"

#include "system/interrupted_calls.h"

namespace nublo {

int set_terminal_settings(int fd, const termios& settings) noexcept {
  return retry_interrupted([&] { return ::tcsetattr(fd, TCSANOW, &settings); });
}

}  // namespace nublo
