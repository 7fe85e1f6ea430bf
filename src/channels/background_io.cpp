#include "channels/background_io.h"

#include <cerrno>
#include <system_error>

#include "system/signal_mask.h"

namespace nublo {

// The thread takes no signal: they are all handled by the thread that runs
// the program, which is the one they must interrupt.
BackgroundIo::BackgroundIo() {
  // A new thread starts with the mask of the one that makes it.
  const AllSignalsBlocked blocked;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: every call is made at once.
  }
}

BackgroundIo::~BackgroundIo() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !asked_; });
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundIo::start_write(int fd, const char* data, std::size_t size) {
  // The thread only reads the bytes of a write.
  start(Call::write, fd, const_cast<char*>(data), size, 0);
}

void BackgroundIo::start_read_at(int fd, char* data, std::size_t size, off_t offset) {
  start(Call::read_at, fd, data, size, offset);
}

void BackgroundIo::start(Call call, int fd, char* data, std::size_t size, off_t offset) {
  std::unique_lock lock(mutex_);
  call_ = call;
  fd_ = fd;
  data_ = data;
  size_ = size;
  offset_ = offset;
  if (!thread_.joinable()) {
    make_call();
    return;
  }
  asked_ = true;
  lock.unlock();
  changed_.notify_all();
}

WriteResult BackgroundIo::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !asked_; });
  return result_;
}

// The call's fields do not change while it is under way, so the thread makes
// it without holding the mutex.
void BackgroundIo::make_call() {
  if (call_ == Call::write) {
    result_ = host_write(fd_, data_, size_);
    return;
  }
  const ssize_t n = host_pread(fd_, data_, size_, offset_);
  result_ = n < 0 ? WriteResult{0, errno} : WriteResult{static_cast<std::size_t>(n), 0};
}

void BackgroundIo::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return asked_ || quit_; });
    if (quit_) return;
    lock.unlock();
    make_call();
    lock.lock();
    asked_ = false;
    changed_.notify_all();
  }
}

}  // namespace nublo
