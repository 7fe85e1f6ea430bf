#include "channels/write_behind.h"

#include <new>
#include <utility>

namespace nublo {

bool WriteBehind::start(OutputBytes& bytes, int handle) {
  if (!thread_) {
    spare_ = page_buffer(batch_buffer_size);
    if (!spare_) return false;
    spare_size_ = batch_buffer_size;
    try {
      thread_ = std::make_unique<BackgroundIo>();
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  in_flight_ = bytes.fill();
  bytes.exchange_buffer(spare_, spare_size_);
  thread_->start_write(handle, spare_.get(), in_flight_);
  return true;
}

WriteBehind::Finished WriteBehind::finish() {
  const std::size_t size = std::exchange(in_flight_, 0);
  return {.size = size, .result = thread_->finish()};
}

}  // namespace nublo
