/*
 * Measures how far the input runs before the first byte 12 or 26 and counts the bytes 13 on the
 * way. On x86-64 the entry function picks the AVX2 scan where the processor has it and the SSE2
 * scan otherwise; elsewhere it goes byte by byte. Each wide scan passes whole blocks, stops in
 * front of the first one that holds a 12 or 26, and hands its position and count to scan_bytes,
 * which finds the exact end.
 */
#include "filter/byte_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nublo {
namespace {

bool is_special(char byte) { return byte == 12 || byte == 26; }

// The plain scan: for what is left after the wide scans, and for machines
// without them.
OrdinaryRun scan_bytes(const char* start, const char* p, const char* end,
                       std::size_t carriage_returns) {
  for (; p < end && !is_special(*p); ++p) carriage_returns += *p == 13 ? 1 : 0;
  // The length is taken from start, not from where this loop began, so it includes the blocks a
  // wide scan has already passed.
  return OrdinaryRun{static_cast<std::size_t>(p - start), carriage_returns};
}

#if defined(__x86_64__)
// 64 bytes a round: the form feeds and marks are looked for in all of them at
// once, and the carriage returns counted in byte-wise sums that are added up
// before they can overflow.
__attribute__((target("avx2"))) OrdinaryRun scan_avx2(std::string_view bytes) {
  const char* const start = bytes.data();
  const char* p = start;
  const char* const end = start + bytes.size();
  const __m256i cr = _mm256_set1_epi8(13);
  const __m256i form_feed = _mm256_set1_epi8(12);
  const __m256i mark = _mm256_set1_epi8(26);
  std::size_t carriage_returns = 0;
  bool special_ahead = false;
  while (!special_ahead && end - p >= 64) {
    // 127 rounds of at most 2 make 254, which still fits a byte; the sums then start again from
    // zero.
    __m256i counts = _mm256_setzero_si256();
    // Each round adds at most 2 to a byte-wise sum.
    for (int round = 0; round < 127 && end - p >= 64; ++round, p += 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      const __m256i specials = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi8(a, form_feed), _mm256_cmpeq_epi8(a, mark)),
          _mm256_or_si256(_mm256_cmpeq_epi8(b, form_feed), _mm256_cmpeq_epi8(b, mark)));
      if (!_mm256_testz_si256(specials, specials)) {
        // p stays at the start of this block and its carriage returns are not yet counted, so
        // scan_bytes counts them once, and only those before the special byte.
        special_ahead = true;
        break;
      }
      // A matching byte compares as 0xFF, which is -1, so subtracting it adds 1.
      counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(a, cr));
      counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(b, cr));
    }
    const __m256i zero = _mm256_setzero_si256();
    // Adds each group of 8 byte sums into a 64-bit lane, hence the four extracts.
    const __m256i totals = _mm256_sad_epu8(counts, zero);
    carriage_returns += static_cast<std::size_t>(_mm256_extract_epi64(totals, 0)) +
                        static_cast<std::size_t>(_mm256_extract_epi64(totals, 1)) +
                        static_cast<std::size_t>(_mm256_extract_epi64(totals, 2)) +
                        static_cast<std::size_t>(_mm256_extract_epi64(totals, 3));
  }
  return scan_bytes(start, p, end, carriage_returns);
}

__attribute__((target("sse2"))) OrdinaryRun scan_sse2(std::string_view bytes) {
  const char* const start = bytes.data();
  const char* p = start;
  const char* const end = start + bytes.size();
  const __m128i cr = _mm_set1_epi8(13);
  const __m128i form_feed = _mm_set1_epi8(12);
  const __m128i mark = _mm_set1_epi8(26);
  std::size_t carriage_returns = 0;
  bool special_ahead = false;
  while (!special_ahead && end - p >= 16) {
    __m128i counts = _mm_setzero_si128();
    // Only one compare a round here, so a byte sum reaches at most 255.
    for (int round = 0; round < 255 && end - p >= 16; ++round, p += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i specials =
          _mm_or_si128(_mm_cmpeq_epi8(chunk, form_feed), _mm_cmpeq_epi8(chunk, mark));
      if (_mm_movemask_epi8(specials) != 0) {
        special_ahead = true;
        break;
      }
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(chunk, cr));
    }
    const __m128i totals = _mm_sad_epu8(counts, _mm_setzero_si128());
    // Each half holds at most 8 * 255 = 2040, so 16-bit element 4 carries the whole upper sum.
    carriage_returns += static_cast<std::size_t>(_mm_cvtsi128_si32(totals)) +
                        static_cast<std::size_t>(_mm_extract_epi16(totals, 4));
  }
  return scan_bytes(start, p, end, carriage_returns);
}

const bool has_avx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

OrdinaryRun scan_ordinary_run(std::string_view bytes) {
#if defined(__x86_64__)
  return has_avx2 ? scan_avx2(bytes) : scan_sse2(bytes);
#else
  return scan_bytes(bytes.data(), bytes.data(), bytes.data() + bytes.size(), 0);
#endif
}

}  // namespace nublo
