#include "system/terminal_device.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace nublo {
namespace {

#ifdef TIOCGDEV
// The device number as the terminal driver gives it: 12 bits of major
// number in bits 8 to 19, the minor number's low byte in bits 0 to 7 and
// its other bits from bit 20 on.
dev_t from_driver_number(unsigned int number) {
  return makedev((number >> 8) & 0xfff, (number & 0xff) | ((number >> 12) & 0xfff00));
}
#endif

}  // namespace

// The terminal driver says which terminal is behind the descriptor; a
// system without that question has only the node's own number, which
// /dev/tty does not share with the terminal it stands for.
std::optional<dev_t> terminal_device(int fd) noexcept {
  if (::isatty(fd) != 1) return std::nullopt;
#ifdef TIOCGDEV
  unsigned int device = 0;
  if (::ioctl(fd, TIOCGDEV, &device) == 0) return from_driver_number(device);
#endif
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return std::nullopt;
  return status.st_rdev;
}

}  // namespace nublo
