// The filter's scan of the input: the run of ordinary bytes (up to the
// next form feed or end-of-file mark) copied out and its carriage returns
// counted, in one pass that reads each input byte once; and the choice among
// the ways of doing it that the machine has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nublo {

struct OrdinaryRun {
  std::size_t length = 0;            // bytes before the first 12 or 26
  std::size_t carriage_returns = 0;  // bytes 13 among them
};

// Copies the run of bytes other than 12 and 26 at the start of
// from[0, size) to `to`, which has room for `size` bytes; the bytes of `to`
// after the run may be overwritten too. Each byte of `from` is read once, so
// that the run, its count and its copy agree even when another program
// changes the bytes meanwhile.
// Uses the widest way the machine has, chosen once at the first span of 16
// KiB or more; shorter spans before it take SSE2 (on every x86-64).
OrdinaryRun copy_ordinary_run(const char* from, std::size_t size, char* to);

// The ways of scanning: byte by byte, 16 bytes a round (SSE2, on every
// x86-64), 64 bytes a round (AVX2, where the processor has it).
enum class ScanPath : std::uint8_t { plain, sse2, avx2 };

using OrdinaryRunCopy = OrdinaryRun (*)(const char* from, std::size_t size, char* to);

// The ways this machine can run, narrowest first; the last is the one that
// copy_ordinary_run() uses.
std::vector<ScanPath> scan_paths();

// The copy of one way, which must be one of scan_paths(): so that each can be
// run on its own.
OrdinaryRunCopy ordinary_run_copy(ScanPath path);

}  // namespace nublo
