#include "filter/byte_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nublo {
namespace {

bool is_special(char byte) { return byte == 12 || byte == 26; }

}  // namespace

OrdinaryRun scan_ordinary_run(std::string_view bytes) {
  const char* const start = bytes.data();
  const char* p = start;
  const char* const end = start + bytes.size();
  std::size_t carriage_returns = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(13);
  const __m128i form_feed = _mm_set1_epi8(12);
  const __m128i mark = _mm_set1_epi8(26);
  while (end - p >= 16) {
    // Byte-wise counts of carriage returns, at most 255 rounds before they
    // are added up.
    __m128i counts = _mm_setzero_si128();
    int rounds = 0;
    bool special_ahead = false;
    for (; rounds < 255 && end - p >= 16; ++rounds, p += 16) {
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
    carriage_returns += static_cast<std::size_t>(_mm_cvtsi128_si32(totals)) +
                        static_cast<std::size_t>(_mm_extract_epi16(totals, 4));
    if (special_ahead) break;
  }
#endif
  for (; p < end && !is_special(*p); ++p) carriage_returns += *p == 13 ? 1 : 0;
  return OrdinaryRun{static_cast<std::size_t>(p - start), carriage_returns};
}

}  // namespace nublo
