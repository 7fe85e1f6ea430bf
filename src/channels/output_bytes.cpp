#include "channels/output_bytes.h"

#include <algorithm>
#include <cstring>

#include "base/run_failure.h"

namespace nublo {

OutputBytes::OutputBytes() : buffer_(page_buffer(output_buffer_size)), size_(output_buffer_size) {
  if (!buffer_) throw RunFailure{failure_code::out_of_memory};
}

// The first growth is to what the copy asks for (a small input's whole
// output); any later one is to a whole batch at once, so that a large
// input's bytes are copied to a larger buffer, and its pages touched
// afresh, only once.
bool OutputBytes::grow(std::size_t size) {
  size = std::min(size, batch_buffer_size);
  if (size <= size_) return true;
  if (size_ > output_buffer_size) size = batch_buffer_size;
  PageBuffer grown = page_buffer(size);
  if (!grown) return false;
  std::memcpy(grown.get(), buffer_.get(), fill_);
  buffer_ = std::move(grown);
  size_ = size;
  return true;
}

void OutputBytes::went_out(std::size_t count) {
  written_ += static_cast<std::int64_t>(count);
  fill_ -= count;
  if (fill_ > 0) std::memmove(buffer_.get(), buffer_.get() + count, fill_);
}

void OutputBytes::exchange_buffer(PageBuffer& other, std::size_t& other_size) {
  fill_ = 0;
  std::swap(buffer_, other);
  std::swap(size_, other_size);
}

}  // namespace nublo
