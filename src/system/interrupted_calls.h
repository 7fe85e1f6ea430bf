// The one EINTR retry: a POSIX call that a signal interrupted is made again,
// for as long as `again` (a look at the stop, say) allows; and close(2),
// which has closed the descriptor even when a signal interrupted it.
// Async-signal-safe when the call and `again` are.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace nublo {

/// Makes `call` until it does not fail with EINTR, or `again()` says to give
/// up; returns the last result, errno as that call left it.
template <typename Call, typename Again>
auto retry_interrupted(Call&& call, Again&& again) {
  auto result = call();
  while (result < 0 && errno == EINTR && again()) result = call();
  return result;
}

/// The same, for as long as it takes.
template <typename Call>
auto retry_interrupted(Call&& call) {
  return retry_interrupted(static_cast<Call&&>(call), [] { return true; });
}

/// read(2) of up to `size` bytes into `buffer`, made again while a signal
/// interrupts it. Inlined where the buffer is declared, so that the length
/// check _FORTIFY_SOURCE adds to read() still knows the buffer's size.
template <std::size_t N>
[[gnu::always_inline]] inline ssize_t read_interrupted(int fd, char (&buffer)[N],
                                                       std::size_t size) noexcept {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

/// Closes `fd`: 0, or -1 with errno. An interrupted close has closed it
/// (Linux), so EINTR counts as done and is never retried.
inline int close_descriptor(int fd) noexcept {
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return -1;
}

}  // namespace nublo
