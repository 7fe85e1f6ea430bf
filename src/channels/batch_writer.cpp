#include "channels/batch_writer.h"

#include <signal.h>

#include <system_error>

namespace nublo {

// The thread takes no signal: they are all handled by the thread that runs
// the program, which is the one they must interrupt.
BatchWriter::BatchWriter(int fd) : fd_(fd) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: start() writes at once.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

BatchWriter::~BatchWriter() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !asked_; });
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BatchWriter::start(const char* data, std::size_t size) {
  if (!thread_.joinable()) {
    result_ = host_write(fd_, data, size);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    data_ = data;
    size_ = size;
    asked_ = true;
  }
  changed_.notify_all();
}

WriteResult BatchWriter::finish() {
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !asked_; });
  }
  return result_;
}

void BatchWriter::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return asked_ || quit_; });
    if (quit_) return;
    lock.unlock();
    const WriteResult result = host_write(fd_, data_, size_);
    lock.lock();
    result_ = result;
    asked_ = false;
    changed_.notify_all();
  }
}

}  // namespace nublo
