// The memory set aside at start for a run that runs out of it: the first
// allocation that fails gives it back, so that the failure can still be
// reported, the run ended and a line written.
#pragma once

#include <cstddef>

namespace nublo {

/// Sets `size` bytes aside and makes the first allocation that fails give
/// them back; that allocation still fails with std::bad_alloc. Nothing is
/// set aside when the system has not even this much.
void set_memory_aside(std::size_t size);

/// "nublo: Out of memory" on standard error: the line of a run that could
/// not report the failure otherwise. Needs no memory; async-signal-safe.
void say_out_of_memory() noexcept;

}  // namespace nublo
