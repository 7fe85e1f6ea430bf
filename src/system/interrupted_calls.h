// The one EINTR retry: a POSIX call that a signal interrupted is made again,
// for as long as `again` (a look at the stop, say) allows; and close(2),
// which has closed the descriptor even when a signal interrupted it.
// Async-signal-safe when the call and `again` are.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace nublo {

/// Makes `call` until it does not fail with EINTR, or `again()` says to give
/// up; returns the last result, errno as that call left it. Inlined whole:
/// with a `call` that is inlined too, a read(2) into a buffer the caller
/// declares keeps the length check that _FORTIFY_SOURCE adds.
template <typename Call, typename Again>
[[gnu::always_inline]] inline auto retry_interrupted(Call&& call, Again&& again) {
  auto result = call();
  while (result < 0 && errno == EINTR && again()) result = call();
  return result;
}

/// The same, for as long as it takes.
template <typename Call>
[[gnu::always_inline]] inline auto retry_interrupted(Call&& call) {
  return retry_interrupted(static_cast<Call&&>(call), [] { return true; });
}

/// Closes `fd`: 0, or -1 with errno. An interrupted close has closed it
/// (Linux), so EINTR counts as done and is never retried.
inline int close_descriptor(int fd) noexcept {
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return -1;
}

}  // namespace nublo
