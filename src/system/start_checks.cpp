#include "system/start_checks.h"

#include <fcntl.h>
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
  return ConsoleStreams{is_controlling_terminal(STDIN_FILENO),
                        is_controlling_terminal(STDOUT_FILENO)};
}

}  // namespace nublo
