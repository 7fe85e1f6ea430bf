#include "channels/write_behind.h"

#include <new>
#include <utility>

namespace nublo {

bool WriteBehind::make_thread() {
  if (thread_) return true;
  try {
    thread_ = std::make_unique<BackgroundIo>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool WriteBehind::start(OutputBytes& bytes, int handle) {
  if (!thread_) {
    spare_ = page_buffer(batch_buffer_size);
    if (!spare_) return false;
    spare_size_ = batch_buffer_size;
  }
  if (!make_thread()) return false;
  in_flight_ = bytes.fill();
  bytes.exchange_buffer(spare_, spare_size_);
  thread_->start_write(handle, spare_.get(), in_flight_);
  return true;
}

bool WriteBehind::start(const char* data, std::size_t size, int handle) {
  if (!make_thread()) return false;
  in_flight_ = size;
  thread_->start_write(handle, data, size);
  return true;
}

WriteBehind::Finished WriteBehind::finish() {
  const std::size_t size = std::exchange(in_flight_, 0);
  return {.size = size, .result = thread_->finish()};
}

}  // namespace nublo
