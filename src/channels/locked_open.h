// open_locked(): the one open of a file that holds a lock while it is open,
// in both runs: opened, locked without waiting, and opened again while the
// name has come to reach another file. How the file is opened, whether it
// takes a lock, and what a lock that fails means are the caller's.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "channels/host_io.h"

namespace nublo {

enum class LockMode : std::uint8_t { shared, exclusive };

/// How many times in all a file is opened while its name keeps reaching
/// another file once it is locked: the last open is kept as it is.
inline constexpr int lock_attempts = 8;

/// One open for open_locked(): the file as its caller keeps it (closed
/// when it goes), and the descriptor to lock on it, or -1 for a file that
/// takes no lock (a pipe, a device).
template <typename File>
struct OpenAttempt {
  File file;
  int lock_descriptor = -1;
};

/// Opens the file at `path` by `open()`, which returns an OpenAttempt or
/// throws what a failed open means; locks it (flock, without waiting) as
/// `mode` says; and when `path` no longer reaches the file locked (a file
/// renamed over the name, or the name removed, between the open and the
/// lock), closes it and opens it again, at most lock_attempts times in all:
/// a lock must keep others off the file that the name reaches. A lock that
/// fails throws what `lock_failure(errno)` returns, the file closed:
/// EWOULDBLOCK is a lock held by another program. Returns the file.
template <typename Open, typename LockFailure>
auto open_locked(const std::string& path, LockMode mode, Open open, LockFailure lock_failure)
    -> decltype(open().file) {
  for (int attempt = 1;; ++attempt) {
    auto opened = open();
    const int fd = opened.lock_descriptor;
    if (fd >= 0) {
      if (host_lock(fd, mode == LockMode::exclusive) != 0) throw lock_failure(errno);
      if (!still_named(path, fd) && attempt < lock_attempts) continue;
    }
    return std::move(opened.file);
  }
}

}  // namespace nublo
