/*
 * Tells whether standard input and output are the given terminal, by comparing device numbers.
 * With a negative descriptor, or one fstat refuses, the flags are returned as they were
 * default-constructed.
 */
#include "runctl/start_checks.h"

#include <sys/stat.h>
#include <unistd.h>

namespace nublo {
namespace {

bool is_terminal(int fd, const struct stat& terminal) {
  struct stat st {};
  if (!isatty(fd) || fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode) && st.st_rdev == terminal.st_rdev;
}

}  // namespace

ConsoleFlags start_checks(int terminal_fd) {
  ConsoleFlags flags;
  struct stat terminal {};
  if (terminal_fd < 0 || fstat(terminal_fd, &terminal) != 0) return flags;
  flags.console_in = is_terminal(STDIN_FILENO, terminal);
  flags.console_out = is_terminal(STDOUT_FILENO, terminal);
  return flags;
}

}  // namespace nublo
