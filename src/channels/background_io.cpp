#include "channels/background_io.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

#include "system/signal_mask.h"

namespace nublo {
namespace {

// How long a side spins before it sleeps. The other side's answer usually
// comes within this (a block read or converted, a batch written), and a
// sleeping thread takes tens of microseconds to wake on a virtual machine,
// far longer than the spin costs; a wait longer than this, such as the
// writer's while the copy waits for a pipe, sleeps after it.
constexpr auto spin_limit = std::chrono::microseconds(100);

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins while `busy()` holds, up to spin_limit; true when it stopped holding.
// The spinner yields between short rounds, so that a thread it waits for,
// when they share a CPU, still gets to run.
template <class Busy>
bool spin_while(Busy busy) {
  const auto end = std::chrono::steady_clock::now() + spin_limit;
  while (busy()) {
    for (int i = 0; i < 32; ++i) cpu_relax();
    if (!busy()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

// The thread takes no signal: they are all handled by the thread that runs
// the program, which is the one they must interrupt.
BackgroundIo::BackgroundIo() {
  // A new thread starts with the mask of the one that makes it.
  const AllSignalsBlocked blocked;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread (the system has no room for its stack, say): every call is
    // made at once.
  } catch (const std::bad_alloc&) {
    // The same without the memory for the thread's record.
  }
}

BackgroundIo::~BackgroundIo() {
  if (!thread_.joinable()) return;
  wait_for(false, false);
  {
    std::lock_guard lock(mutex_);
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
  call_ = call;
  fd_ = fd;
  data_ = data;
  size_ = size;
  offset_ = offset;
  if (!thread_.joinable()) {
    make_call();
    return;
  }
  asked_.store(true);
  wake();
}

WriteResult BackgroundIo::finish() {
  wait_for(false, false);
  return result_;
}

// The sleeper counts itself before it tests asked_, and the waker changes
// asked_ before it looks at the count: either the sleeper sees the change,
// or the waker sees the sleeper and wakes it under the mutex, which the
// sleeper holds until it waits.
void BackgroundIo::wait_for(bool value, bool thread) {
  const auto done = [this, value, thread] {
    return asked_.load() == value || (thread && quit_.load());
  };
  if (spin_while([&] { return !done(); })) return;
  std::unique_lock lock(mutex_);
  ++sleepers_;
  changed_.wait(lock, done);
  --sleepers_;
}

void BackgroundIo::wake() {
  if (sleepers_.load() == 0) return;
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

// The call's fields do not change while it is under way.
void BackgroundIo::make_call() {
  if (call_ == Call::write) {
    result_ = host_write(fd_, data_, size_);
    return;
  }
  const ssize_t n = host_pread(fd_, data_, size_, offset_);
  result_ = n < 0 ? WriteResult{0, errno} : WriteResult{static_cast<std::size_t>(n), 0};
}

void BackgroundIo::run() {
  while (true) {
    wait_for(true, true);
    if (!asked_.load()) return;  // to quit, with no call asked
    make_call();
    asked_.store(false);
    wake();
  }
}

}  // namespace nublo
