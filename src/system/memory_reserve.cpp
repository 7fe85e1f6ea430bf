#include "system/memory_reserve.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "system/write_until_done.h"

namespace nublo {
namespace {

// The memory set aside; reached by the new-handler, which the allocator
// calls from wherever an allocation fails.
void* reserve = nullptr;

void give_reserve_back() {
  std::free(reserve);
  reserve = nullptr;
  throw std::bad_alloc();
}

}  // namespace

void set_memory_aside(std::size_t size) {
  if (reserve == nullptr) reserve = std::malloc(size);
  std::set_new_handler(give_reserve_back);
}

void say_out_of_memory() noexcept {
  static constexpr char line[] = "nublo: Out of memory\n";
  write_until_done(STDERR_FILENO, line, sizeof line - 1);
}

}  // namespace nublo
