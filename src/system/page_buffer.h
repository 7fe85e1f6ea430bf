// PageBuffer: the one byte buffer that starts on a page boundary, for the
// blocks the system copies to and from (a copy between aligned addresses
// runs at full speed, one that starts mid-line may not), in both runs.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace nublo {

struct FreeBytes {
  void operator()(char* bytes) const { std::free(bytes); }
};
using PageBuffer = std::unique_ptr<char[], FreeBytes>;

inline constexpr std::size_t page_size = 4096;

/// A buffer of `size` bytes on a page boundary, or null when there is no
/// room. The new-handler is not called: the memory set aside for running
/// out stays set aside for a caller that can do without the buffer.
PageBuffer page_buffer(std::size_t size);

/// A buffer of `size` bytes on a page boundary, found as operator new finds
/// memory: when there is no room the new-handler has its turn (it gives
/// the memory set aside back) and then std::bad_alloc is thrown.
PageBuffer page_buffer_or_throw(std::size_t size);

}  // namespace nublo
