// BackgroundIo: one read or write at a time on a thread of its own, so that
// the copy goes on meanwhile: the output's batches are written, and the
// input's next block is read, while the current block is converted. Without
// a thread (none could be started) each call is made at once. Each side
// waits for the other by spinning for a short while before it sleeps.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "channels/host_io.h"

namespace nublo {

class BackgroundIo {
 public:
  BackgroundIo();
  BackgroundIo(const BackgroundIo&) = delete;
  BackgroundIo& operator=(const BackgroundIo&) = delete;
  // Waits for the call under way, then ends the thread.
  ~BackgroundIo();

  // Starts host_write() of the bytes, which must stay as they are until
  // finish(). Nothing may be under way.
  void start_write(int fd, const char* data, std::size_t size);
  // Starts host_pread() into `data`, which must not be touched until
  // finish(). Nothing may be under way.
  void start_read_at(int fd, char* data, std::size_t size, off_t offset);
  // Waits for the call under way: the bytes written or read, and the error
  // (0 when the system stopped short, or read to the end, without one).
  WriteResult finish();

 private:
  enum class Call { write, read_at };
  void start(Call call, int fd, char* data, std::size_t size, off_t offset);
  void make_call();
  void run();
  // Waits until asked_ is `value`, or, for the thread, until it is to quit.
  void wait_for(bool value, bool thread);
  // Wakes whoever sleeps in wait_for().
  void wake();

  std::mutex mutex_;
  std::condition_variable changed_;
  // The call: set while asked_ is false, read by the thread once it is true.
  Call call_ = Call::write;
  int fd_ = -1;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  off_t offset_ = 0;
  // A call waits for the thread or is under way; its result_ is set before
  // this goes back to false.
  std::atomic<bool> asked_{false};
  std::atomic<bool> quit_{false};
  // Sides sleeping on changed_, so that the one that changes asked_ takes the
  // mutex only when someone must be woken.
  std::atomic<int> sleepers_{0};
  WriteResult result_;
  std::thread thread_;
};

}  // namespace nublo
