// Host I/O: the POSIX calls under the channels, each retried when a signal
// interrupts it, and the terminal settings of a channel on a terminal. An
// open or a read that waits all the same and is interrupted after a stop is
// asked for gives up and throws SignalEnd, so that the run ends as that
// signal asks. (The channels wait for pipes and devices in PipeWaits before
// they read or write them.)
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <optional>
#include <string>

#include "system/write_until_done.h"

namespace nublo {

// open(2) with O_CLOEXEC and O_NOCTTY added. Returns the descriptor or -1 with errno.
int host_open(const char* path, int flags, mode_t mode = 0);
ssize_t host_read(int fd, char* data, std::size_t size);
ssize_t host_pread(int fd, char* data, std::size_t size, off_t offset);
// flock(2) without waiting. Returns 0 or -1 with errno.
int host_lock(int fd, bool exclusive);
// Whether `path` still names the file open on `fd`: a file renamed over it,
// or removed, since it was opened is one that no name reaches, and a lock
// taken on it keeps nobody off the file that the name now reaches.
bool still_named(const std::string& path, int fd);
// The directory that holds `path`: what comes before its last slash, "/"
// for a name in the root, "." for a name without a slash.
std::string parent_directory(const std::string& path);
// Closes the descriptor; an interrupted close has closed it. Returns 0 or -1 with errno.
int host_close(int fd);

// Writes all bytes unless the system stops short or refuses.
WriteResult host_write(int fd, const char* data, std::size_t size);

// Makes the open file's writes and reads come back at once when they would
// wait, so that the wait is one that watches the keyboard and the stop.
// Returns 0 or -1 with errno.
int set_non_blocking(int fd);
// What the device's driver still holds of the bytes written to it (a serial
// port's queue) is thrown away, so that a close does not wait for a line
// that takes nothing. Nothing is thrown away where the driver holds none: a
// pseudo-terminal's bytes, once written, are its reader's.
void discard_queued_output(int fd) noexcept;
// Whether `status` (what fstat said of an open file) is the null device:
// a character device with the device number of /dev/null, whatever name
// it was opened by.
bool is_null_device(const struct stat& status);

// Switches a terminal to raw transfer: no character handling either way.
// Returns the settings to put back at close, nullopt when fd is no terminal
// (its device refuses the settings call as one it does not know: ENOTTY, or
// EINVAL as /dev/urandom answers), and throws RunFailure 57 when the
// terminal refuses.
std::optional<termios> set_raw_transfer(int fd);
// Puts back what set_raw_transfer found. Best effort: a refusal is ignored.
void restore_terminal(int fd, const termios& settings);

}  // namespace nublo
