// terminal_device: which terminal a descriptor is open on, however it was
// opened: /dev/tty, its /dev/pts/N name and /dev/stdout on it are one device.
#pragma once

#include <sys/types.h>

#include <optional>

namespace nublo {

/// The device number of the terminal open on `fd`: the terminal itself, also
/// when it was opened as /dev/tty (whose own node has a number of its own).
/// Nothing when `fd` is no terminal.
std::optional<dev_t> terminal_device(int fd) noexcept;

}  // namespace nublo
