/*
 * Opens a path on the host and hands back a descriptor with its status, then, as a separate step,
 * finds where appended text starts. open_host_file() gives open_locked() a callable that opens and
 * checks the file, and that callable goes through the retry loop or, for a pipe, through
 * open_named_pipe(). Failures leave the loop as RunFailure, while open_named_pipe() and
 * find_append_start() report an errno to their callers. The append search works on the handle
 * already open and needs it readable.
 */
#include "channels/file_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "base/run_failure.h"
#include "channels/host_error.h"
#include "channels/host_io.h"
#include "channels/locked_open.h"
#include "channels/pipe_waits.h"
#include "system/file_descriptor.h"

namespace nublo {
namespace {

[[noreturn]] void fail(std::uint16_t code) { throw RunFailure{code}; }

bool parent_is_directory(const std::string& path) {
  struct stat status {};
  return ::stat(parent_directory(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates the missing file empty, with the permissions the umask leaves of
// 0666. A file that appeared meanwhile is left as it is.
void create_empty(const std::string& path) {
  const int fd = host_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return;
    fail(host_failure(HostCall::create, errno));
  }
  // This descriptor is write-only, so it is closed and the caller's loop reopens the file with the
  // mode it was trying.
  host_close(fd);
}

bool is_named_pipe(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

int open_with_retries(const std::string& path, OpenKind kind, PipeWaits& waits) {
  // Pipes are taken out before the modes below are tried: O_RDWR would make the run both ends of
  // its own pipe.
  if (is_named_pipe(path)) {
    const int fd = open_named_pipe(path, kind, waits);
    if (fd < 0) fail(host_failure(HostCall::open, errno));
    return fd;
  }
  static constexpr std::array byte_access_modes{O_RDWR, O_WRONLY, O_RDONLY};
  static constexpr std::array appending_modes{O_RDWR, O_WRONLY};
  const std::span<const int> modes = kind == OpenKind::appending
                                         ? std::span<const int>(appending_modes)
                                         : std::span<const int>(byte_access_modes);
  bool created = false;
  int refusal = 0;
  // The index moves on only when access is refused. A missing file is created once and the same
  // mode tried again; a second ENOENT ends in the general failure. For byte access to a file that
  // may only be read, the first two modes are refused and the third, O_RDONLY, succeeds.
  for (std::size_t i = 0; i < modes.size();) {
    const int fd = host_open(path.c_str(), modes[i]);
    if (fd >= 0) {
      if (kind == OpenKind::appending && modes[i] == O_WRONLY) {
        host_close(fd);  // appending reads the file's tail first
        fail(failure_code::path_file_access_error);
      }
      return fd;
    }
    const int error = errno;
    if (error == ENOENT && !created) {
      if (!parent_is_directory(path)) fail(failure_code::path_not_found);
      create_empty(path);
      created = true;
      continue;  // the reopen, with the same access
    }
    if (is_access_refusal(error)) {
      refusal = error;
      ++i;
      continue;
    }
    fail(host_failure(HostCall::open, error));
  }
  // Reached when each mode was refused; the last refusal is the one reported.
  fail(host_failure(HostCall::open, refusal));
}

}  // namespace

int open_named_pipe(const std::string& path, OpenKind kind, PipeWaits& waits) {
  const int mode = (kind == OpenKind::appending ? O_WRONLY : O_RDONLY) | O_NONBLOCK;
  int fd;
  // ENXIO is how a non-blocking open for writing says that no reader is there yet. Any other error
  // ends the loop with errno intact for the caller.
  while ((fd = host_open(path.c_str(), mode)) < 0 && errno == ENXIO)
    end_run_if_wait_ended(waits.pause_for_partner());
  return fd;
}

OpenedFile open_host_file(const std::string& path, OpenKind kind, PipeWaits& waits) {
  OpenedFile file;
  const auto open = [&] {
    // Closed again when the open fails after all.
    FileDescriptor opened(open_with_retries(path, kind, waits));
    // The status is taken from the descriptor, not the path, so it describes the file that was
    // really opened even if the name has since changed hands.
    if (::fstat(opened.get(), &file.status) != 0) fail(host_failure(HostCall::open, errno));
    if (S_ISDIR(file.status.st_mode)) fail(failure_code::path_file_access_error);
    // A file is locked; a device or a pipe is not.
    const int lock = S_ISREG(file.status.st_mode) ? opened.get() : -1;
    return OpenAttempt<FileDescriptor>{std::move(opened), lock};
  };
  // A lock held by another program is the sharing conflict.
  const auto lock_failure = [](int error) {
    return RunFailure{host_failure(HostCall::open, error)};
  };
  const LockMode mode = kind == OpenKind::appending ? LockMode::exclusive : LockMode::shared;
  // release() gives up the automatic close: from here the caller owns the handle.
  file.handle = open_locked(path, mode, open, lock_failure).release();
  return file;
}

AppendStart find_append_start(int handle) {
  AppendStart found;
  const off_t size = ::lseek(handle, 0, SEEK_END);
  if (size < 0) {
    // ESPIPE is no failure: the error stays 0 and the offset keeps its default of -1, which marks
    // an output without positions.
    found.error = errno == ESPIPE ? 0 : errno;
    return found;
  }
  const off_t window = static_cast<off_t>(mark_search_window);
  // A file of 300 bytes is searched from offset 172, one of 50 bytes from 0, so at most 128 bytes
  // are read and the tail array cannot overflow.
  const off_t start = size > window ? size - window : 0;
  std::array<char, mark_search_window> tail{};
  std::size_t have = 0;
  const std::size_t want = static_cast<std::size_t>(size - start);
  // One read may return less than asked, so reading goes on until the window is full or the file
  // ends early; only the bytes received are searched.
  while (have < want) {
    const ssize_t n =
        host_pread(handle, tail.data() + have, want - have, start + static_cast<off_t>(have));
    if (n < 0) {
      found.error = errno;
      return found;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  const void* mark = std::memchr(tail.data(), end_of_file_mark, have);
  // The first mark in the window wins. With 300 bytes and a mark at index 100 of the tail, writing
  // starts at 172 + 100 = 272.
  const off_t write_start = mark ? start + (static_cast<const char*>(mark) - tail.data()) : size;
  if (::lseek(handle, write_start, SEEK_SET) < 0) {
    found.error = errno;
    return found;
  }
  found.offset = write_start;
  return found;
}

// An error becomes a thrown failure, while -1 without an error passes through as a normal result.
std::int64_t seek_append_start(int handle) {
  const AppendStart found = find_append_start(handle);
  if (found.error != 0) fail(host_failure(HostCall::file_io, found.error));
  return found.offset;
}

}  // namespace nublo
