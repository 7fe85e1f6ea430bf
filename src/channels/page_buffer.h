// PageBuffer: a byte buffer that starts on a page boundary, for the blocks
// the system copies to and from: a copy between aligned addresses runs at
// full speed, one that starts mid-line may not.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace nublo {

struct FreeBytes {
  void operator()(char* bytes) const { std::free(bytes); }
};
using PageBuffer = std::unique_ptr<char[], FreeBytes>;

// A buffer of `size` bytes on a page boundary, or null when there is no room.
inline PageBuffer page_buffer(std::size_t size) {
  constexpr std::size_t page = 4096;
  void* bytes = nullptr;
  if (posix_memalign(&bytes, page, size) != 0) return nullptr;
  return PageBuffer(static_cast<char*>(bytes));
}

}  // namespace nublo
