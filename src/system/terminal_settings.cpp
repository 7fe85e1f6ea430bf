#include "system/terminal_settings.h"

#include <cerrno>

namespace nublo {

int set_terminal_settings(int fd, const termios& settings) noexcept {
  int result;
  do {
    result = ::tcsetattr(fd, TCSANOW, &settings);
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace nublo
