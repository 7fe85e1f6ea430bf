/*
 * Makes one aligned allocation attempt, which the throwing variant repeats after each new-handler
 * call that returns.
 */
#include "system/page_buffer.h"

#include <new>

namespace nublo {

PageBuffer page_buffer(std::size_t size) {
  void* bytes = nullptr;
  if (posix_memalign(&bytes, page_size, size) != 0) return nullptr;
  return PageBuffer(static_cast<char*>(bytes));
}

PageBuffer page_buffer_or_throw(std::size_t size) {
  while (true) {
    PageBuffer buffer = page_buffer(size);
    if (buffer) return buffer;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    // Ends the loop by throwing, as give_reserve_back does; a handler that returns gets another
    // attempt.
    handler();
  }
}

}  // namespace nublo
