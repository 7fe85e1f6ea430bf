/*
 * Wraps the POSIX calls that channels make on descriptors and paths, passing results and errno
 * back to the caller. Opens and reads go through a retry that checks for a requested stop after a
 * signal; positioned reads and locks retry without that check. For terminals, the settings
 * returned when raw transfer is switched on are what the caller hands back to restore them.
 */
#include "channels/host_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/run_failure.h"
#include "system/interrupted_calls.h"
#include "system/stop.h"
#include "system/terminal_settings.h"

namespace nublo {
namespace {

// After an interruption: whether to try again, or the end the signal asks for.
bool try_again_after_signal() {
  end_run_if_stop_asked();
  return true;
}

}  // namespace

int host_open(const char* path, int flags, mode_t mode) {
  return retry_interrupted([&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode); },
                           try_again_after_signal);
}

ssize_t host_read(int fd, char* data, std::size_t size) {
  return retry_interrupted([&] { return ::read(fd, data, size); }, try_again_after_signal);
}

ssize_t host_pread(int fd, char* data, std::size_t size, off_t offset) {
  return retry_interrupted([&] { return ::pread(fd, data, size, offset); });
}

int host_lock(int fd, bool exclusive) {
  // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK, which the host error table
  // counts as held.
  return retry_interrupted([&] { return ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); });
}

bool still_named(const std::string& path, int fd) {
  struct stat named {};
  struct stat open {};
  // Inode numbers are unique only within one file system, so the device must match too. A failed
  // stat, as for a removed name, gives false.
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 would leave an empty string, so "/a" gives "/", while "/tmp/a" gives
  // "/tmp".
  return slash == 0 ? "/" : path.substr(0, slash);
}

int host_close(int fd) { return close_descriptor(fd); }

WriteResult host_write(int fd, const char* data, std::size_t size) {
  return write_until_done(fd, data, size);
}

int set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  // F_SETFL replaces the status flags, so the ones just read are kept in the new value.
  return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void discard_queued_output(int fd) noexcept {
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) ::tcflush(fd, TCOFLUSH);
}

bool is_null_device(const struct stat& status) {
  struct stat null_device {};
  // st_rdev identifies the device a node stands for; st_dev would only tell which file system
  // holds the node.
  return S_ISCHR(status.st_mode) && ::stat("/dev/null", &null_device) == 0 &&
         S_ISCHR(null_device.st_mode) && status.st_rdev == null_device.st_rdev;
}

std::optional<termios> set_raw_transfer(int fd) {
  const std::optional<RawMode> mode = read_raw_mode(fd, false);
  if (!mode) {
    // A device without terminal settings: the call is one it does not know.
    if (errno == ENOTTY || errno == EINVAL) return std::nullopt;
    throw RunFailure{failure_code::device_io_error};
  }
  if (set_terminal_settings(fd, mode->raw) != 0) throw RunFailure{failure_code::device_io_error};
  return mode->saved;
}

void restore_terminal(int fd, const termios& settings) { set_terminal_settings(fd, settings); }

}  // namespace nublo
