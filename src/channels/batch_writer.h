// BatchWriter: writes one batch of a file's output at a time on a thread of
// its own, so that the copy reads and converts the next batch meanwhile.
// Without a thread (none could be started) each write is done at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "channels/host_io.h"

namespace nublo {

class BatchWriter {
 public:
  explicit BatchWriter(int fd);
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;
  // Waits for the write under way, then ends the thread.
  ~BatchWriter();

  // Starts writing the bytes, which must stay as they are until finish().
  // Nothing may be under way.
  void start(const char* data, std::size_t size);
  // Waits for the write under way and tells how it went.
  WriteResult finish();

 private:
  void run();

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool asked_ = false;  // a write waits for the thread or is under way
  bool quit_ = false;
  WriteResult result_;
  std::thread thread_;
};

}  // namespace nublo
