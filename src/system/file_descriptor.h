// FileDescriptor: the one owner of an open file descriptor: move-only, and
// it closes the descriptor when it goes unless close() or release() has.
#pragma once

#include <cerrno>
#include <utility>

#include "system/interrupted_calls.h"

namespace nublo {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  /// Owns `fd`; a negative one is no descriptor.
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }

  int get() const noexcept { return fd_; }
  bool owns() const noexcept { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  /// Closes the descriptor: 0, or the errno of the close (never retried, as
  /// close_descriptor() says). Nothing to close is 0.
  int close() noexcept {
    if (fd_ < 0) return 0;
    return close_descriptor(release()) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace nublo
