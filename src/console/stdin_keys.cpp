#include "console/stdin_keys.h"

#include <unistd.h>

#include <cerrno>

namespace nublo {

std::optional<PcKey> StdinKeys::read_key() {
  unsigned char byte = 0;
  while (true) {
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) return char_key(byte);
    if (n < 0 && errno == EINTR && !(stop_ && *stop_)) continue;
    // End of input, a read error (a directory, a closed descriptor) or a stop:
    // standard input is used up.
    return std::nullopt;
  }
}

}  // namespace nublo
