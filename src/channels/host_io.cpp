#include "channels/host_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/run_end.h"
#include "base/run_failure.h"

namespace nublo {
namespace {

const volatile std::sig_atomic_t* stop_flag = nullptr;

// After an interruption: whether to try again, or the end the signal asks for.
bool try_again_after_signal() {
  if (stop_flag && *stop_flag) throw SignalEnd{static_cast<int>(*stop_flag)};
  return true;
}

}  // namespace

void set_stop_flag(const volatile std::sig_atomic_t* flag) { stop_flag = flag; }

int host_open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR && try_again_after_signal());
  return fd;
}

ssize_t host_read(int fd, char* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, data, size);
  } while (n < 0 && errno == EINTR && try_again_after_signal());
  return n;
}

void host_wait_readable(int fd, const std::function<void()>& meanwhile) {
  int timeout_ms = 0;
  while (true) {
    pollfd ready{fd, POLLIN, 0};
    const int r = ::poll(&ready, 1, timeout_ms);
    if (r > 0 || (r < 0 && errno != EINTR)) return;
    if (r < 0) try_again_after_signal();
    meanwhile();
    timeout_ms = 50;
  }
}

ssize_t host_pread(int fd, char* data, std::size_t size, off_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, data, size, offset);
  } while (n < 0 && errno == EINTR);
  return n;
}

int host_lock(int fd, bool exclusive) {
  int result;
  do {
    result = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (result < 0 && errno == EINTR);
  return result;
}

int host_close(int fd) {
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return -1;
}

WriteResult host_write(int fd, const char* data, std::size_t size) {
  WriteResult result;
  while (result.written < size) {
    const ssize_t n = ::write(fd, data + result.written, size - result.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      break;
    }
    if (n == 0) break;
    result.written += static_cast<std::size_t>(n);
  }
  return result;
}

bool is_console_output(int fd) {
  struct stat device {};
  if (::isatty(fd) != 1 || ::fstat(fd, &device) != 0) return false;
  for (int standard = 0; standard <= 2; ++standard) {
    struct stat status {};
    if (::isatty(standard) == 1 && ::fstat(standard, &status) == 0 &&
        status.st_rdev == device.st_rdev) {
      return true;
    }
  }
  return false;
}

std::optional<termios> set_raw_transfer(int fd) {
  termios old_settings{};
  if (::tcgetattr(fd, &old_settings) != 0) {
    if (errno == ENOTTY) return std::nullopt;  // a device without terminal settings
    throw RunFailure{failure_code::device_io_error};
  }
  termios raw = old_settings;
  ::cfmakeraw(&raw);
  int result;
  do {
    result = ::tcsetattr(fd, TCSANOW, &raw);
  } while (result < 0 && errno == EINTR);
  if (result != 0) throw RunFailure{failure_code::device_io_error};
  return old_settings;
}

void restore_terminal(int fd, const termios& settings) {
  int result;
  do {
    result = ::tcsetattr(fd, TCSANOW, &settings);
  } while (result < 0 && errno == EINTR);
}

}  // namespace nublo
