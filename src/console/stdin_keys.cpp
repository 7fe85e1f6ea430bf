#include "console/stdin_keys.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/interrupted_calls.h"
#include "system/stop.h"

namespace nublo {

StdinKeys::StdinKeys(int fd) : fd_(fd) {
  struct stat status {};
  may_wait_ = ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode);
}

std::optional<PcKey> StdinKeys::read_key() {
  // Readable, at its end or in error: the read tells which. A stop ends
  // the wait, and a wait after it ends once the drain time is over: the
  // source counts as used up.
  if (may_wait_) {
    const WaitEnd end = byte_wait_.wait(WaitFor{fd_, POLLIN}, hooks_);
    if (end == WaitEnd::stop || end == WaitEnd::given_up) return std::nullopt;
  }
  unsigned char byte = 0;
  // A read that a stop interrupts gives up: the caller looks at the stop.
  const ssize_t n =
      retry_interrupted([&] { return ::read(fd_, &byte, 1); }, [] { return stop_asked() == 0; });
  if (n == 1) return char_key(byte);
  // End of input or a read error (a directory, a closed descriptor):
  // standard input is used up.
  return std::nullopt;
}

}  // namespace nublo
