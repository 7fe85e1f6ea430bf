#include "system/start_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace nublo {
namespace {

// Whether `fd` is the controlling terminal of this process's session. The
// descriptor of /dev/tty names that terminal only indirectly, so the test
// asks the terminal behind `fd` for its session.
bool is_controlling_terminal(int fd) {
  if (!isatty(fd)) return false;
  const pid_t session = tcgetsid(fd);
  return session != -1 && session == getsid(0);
}

// Whether `fd` is a terminal, the same device as the one open on `terminal_fd`
// (a terminal opened by its name, not through /dev/tty).
bool is_same_terminal(int fd, int terminal_fd) {
  struct stat stream {};
  struct stat terminal {};
  return isatty(fd) && ::fstat(fd, &stream) == 0 && ::fstat(terminal_fd, &terminal) == 0 &&
         S_ISCHR(stream.st_mode) && stream.st_rdev == terminal.st_rdev;
}

bool is_console(int fd, int terminal_fd) {
  return is_controlling_terminal(fd) || is_same_terminal(fd, terminal_fd);
}

}  // namespace

ClosedStreams fill_closed_standard_streams() {
  ClosedStreams closed;
  bool* const was_closed[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *was_closed[fd] = true;
    // The lowest free number is this one, since the ones below it are open.
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) close(opened);
  }
  return closed;
}

ConsoleStreams start_checks(int terminal_fd) {
  if (terminal_fd < 0) return ConsoleStreams{false, false};
  return ConsoleStreams{is_console(STDIN_FILENO, terminal_fd),
                        is_console(STDOUT_FILENO, terminal_fd)};
}

}  // namespace nublo
