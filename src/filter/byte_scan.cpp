#include "filter/byte_scan.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace nublo {
namespace {

// The plain copy: for what is left after the wide copies, and for machines
// without them.
OrdinaryRun copy_bytes(const char* from, std::size_t i, std::size_t size, char* to,
                       std::size_t carriage_returns) {
  for (; i < size; ++i) {
    const char byte = from[i];
    if (byte == 12 || byte == 26) break;
    to[i] = byte;
    carriage_returns += byte == 13 ? 1 : 0;
  }
  return OrdinaryRun{i, carriage_returns};
}

std::size_t ones(unsigned long long bits) {
  return static_cast<std::size_t>(__builtin_popcountll(bits));
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) unsigned long long byte_mask(__m256i v) {
  return static_cast<unsigned long long>(static_cast<unsigned>(_mm256_movemask_epi8(v)));
}

// 64 bytes a round: loaded once, stored whole, and looked at in registers;
// the bit masks say where the first special byte is and how many carriage
// returns come before it.
__attribute__((target("avx2,popcnt,bmi"))) OrdinaryRun copy_avx2(const char* from, std::size_t size,
                                                                 char* to) {
  const __m256i cr = _mm256_set1_epi8(13);
  const __m256i form_feed = _mm256_set1_epi8(12);
  const __m256i mark = _mm256_set1_epi8(26);
  std::size_t carriage_returns = 0;
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 32), b);
    const unsigned long long specials =
        byte_mask(_mm256_or_si256(_mm256_cmpeq_epi8(a, form_feed), _mm256_cmpeq_epi8(a, mark))) |
        byte_mask(_mm256_or_si256(_mm256_cmpeq_epi8(b, form_feed), _mm256_cmpeq_epi8(b, mark)))
            << 32;
    const unsigned long long crs =
        byte_mask(_mm256_cmpeq_epi8(a, cr)) | byte_mask(_mm256_cmpeq_epi8(b, cr)) << 32;
    if (specials != 0) {
      const auto at = static_cast<std::size_t>(__builtin_ctzll(specials));
      return OrdinaryRun{i + at, carriage_returns + ones(crs & ((1ull << at) - 1))};
    }
    carriage_returns += ones(crs);
  }
  return copy_bytes(from, i, size, to, carriage_returns);
}

// The sum of the 16 byte lanes.
std::size_t lanes_total(__m128i lanes) {
  const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_extract_epi16(sums, 0)) +
         static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
}

// 16 bytes a round, the carriage returns counted in the vector's byte lanes
// (SSE2 has no instruction that counts the bits of a mask, and the call
// that does it cost twice the round's own work).
OrdinaryRun copy_sse2(const char* from, std::size_t size, char* to) {
  const __m128i cr = _mm_set1_epi8(13);
  const __m128i form_feed = _mm_set1_epi8(12);
  const __m128i mark = _mm_set1_epi8(26);
  // A lane holds at most 255: the lanes are added up every 255 rounds.
  constexpr int rounds_per_total = 255;
  __m128i lanes = _mm_setzero_si128();
  int rounds_in_lanes = 0;
  std::size_t carriage_returns = 0;
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), chunk);
    const auto specials = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, form_feed), _mm_cmpeq_epi8(chunk, mark))));
    const __m128i is_cr = _mm_cmpeq_epi8(chunk, cr);
    if (specials != 0) {
      const auto at = static_cast<std::size_t>(__builtin_ctz(specials));
      const auto crs = static_cast<unsigned>(_mm_movemask_epi8(is_cr));
      return OrdinaryRun{i + at,
                         carriage_returns + lanes_total(lanes) + ones(crs & ((1u << at) - 1))};
    }
    lanes = _mm_sub_epi8(lanes, is_cr);  // a match is -1 in its lane
    if (++rounds_in_lanes == rounds_per_total) {
      carriage_returns += lanes_total(lanes);
      lanes = _mm_setzero_si128();
      rounds_in_lanes = 0;
    }
  }
  return copy_bytes(from, i, size, to, carriage_returns + lanes_total(lanes));
}

// Whether the processor has AVX2, POPCNT and BMI1 and the system saves the
// wide registers. CPUID traps to the hypervisor on a virtual machine and
// costs more than the copy of a small file, so it is asked only when a wide
// copy can pay for it, and only once.
bool machine_has_avx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!(ecx & bit_POPCNT) || !(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) return false;
  unsigned saved_low = 0, saved_high = 0;
  __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
  if ((saved_low & 0x6) != 0x6) return false;  // the SSE and AVX state
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_AVX2) && (ebx & bit_BMI);
}

bool has_avx2() {
  static const bool has = machine_has_avx2();
  return has;
}
#endif

OrdinaryRun copy_plain(const char* from, std::size_t size, char* to) {
  return copy_bytes(from, 0, size, to, 0);
}

ScanPath widest_path() {
#if defined(__x86_64__)
  return has_avx2() ? ScanPath::avx2 : ScanPath::sse2;
#else
  return ScanPath::plain;
#endif
}

}  // namespace

std::vector<ScanPath> scan_paths() {
  std::vector<ScanPath> paths{ScanPath::plain};
#if defined(__x86_64__)
  paths.push_back(ScanPath::sse2);
  if (has_avx2()) paths.push_back(ScanPath::avx2);
#endif
  return paths;
}

OrdinaryRunCopy ordinary_run_copy(ScanPath path) {
  switch (path) {
#if defined(__x86_64__)
    case ScanPath::sse2:
      return copy_sse2;
    case ScanPath::avx2:
      return copy_avx2;
#endif
    default:
      return copy_plain;
  }
}

namespace {

// Spans shorter than this are copied the way every machine of the kind has
// until the widest way is known: a small file never pays for asking.
constexpr std::size_t widest_from = 16 * 1024;

OrdinaryRun copy_baseline(const char* from, std::size_t size, char* to) {
#if defined(__x86_64__)
  return copy_sse2(from, size, to);
#else
  return copy_plain(from, size, to);
#endif
}

std::atomic<OrdinaryRunCopy> widest_copy{nullptr};

}  // namespace

OrdinaryRun copy_ordinary_run(const char* from, std::size_t size, char* to) {
  OrdinaryRunCopy copy = widest_copy.load(std::memory_order_relaxed);
  if (copy == nullptr) {
    if (size < widest_from) return copy_baseline(from, size, to);
    copy = ordinary_run_copy(widest_path());
    widest_copy.store(copy, std::memory_order_relaxed);
  }
  return copy(from, size, to);
}

}  // namespace nublo
