// The escape check 64 bytes at a time in two AVX2 registers.
#include "tracker-core/agent_logs/scan/escapes.h"

#ifdef TRACKER_SCAN_X86
#include <immintrin.h>

namespace tracker_core::agent_logs::scan {

#define TRACKER_AVX2 __attribute__((target("avx2")))

namespace {

// The bytes of two 32-byte halves that a comparison marked, as 64 bits.
TRACKER_AVX2 inline std::uint64_t marked(__m256i low, __m256i high) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32);
}

// Of each byte, a bit for the class of "\/bfnrtu it is in (none for any
// other byte), by the lookup of its two nibbles: 1 for 0x2_ (" /), 2 for
// 0x5_ (\), 4 for 0x6_ (b f n), 8 for 0x7_ (r t u).
TRACKER_AVX2 inline __m256i escape_names(__m256i v) {
  const __m256i by_low = _mm256_setr_epi8(0, 0, 1 | 4 | 8, 0, 8, 8, 4, 0, 0, 0, 0, 0, 2, 0, 4, 1,  //
                                          0, 0, 1 | 4 | 8, 0, 8, 8, 4, 0, 0, 0, 0, 0, 2, 0, 4, 1);
  const __m256i by_high = _mm256_setr_epi8(0, 0, 1, 0, 0, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 0, 1, 0, 0, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i low = _mm256_shuffle_epi8(by_low, _mm256_and_si256(v, nibble));
  const __m256i high = _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_and_si256(low, high);
}

}  // namespace

// The escaped characters are found with the odd-backslash-run rule of
// simdjson's first stage, and each must name an escape.
TRACKER_AVX2 bool escapes_valid_avx2(const std::uint8_t* p, std::size_t size, bool& exact) {
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i u = _mm256_set1_epi8('u');
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t carried = 0;  // the first byte of this block is escaped
  for (std::size_t i = 0; i < size; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const std::uint64_t in_line = in_line_mask(size, i);
    const std::uint64_t slashes = marked(_mm256_cmpeq_epi8(a, backslash), _mm256_cmpeq_epi8(b, backslash)) & in_line;
    if (!(slashes | carried)) continue;
    const std::uint64_t escaped = escaped_by(slashes, carried) & in_line;
    const std::uint64_t unnamed =
        marked(_mm256_cmpeq_epi8(escape_names(a), zero), _mm256_cmpeq_epi8(escape_names(b), zero));
    const std::uint64_t bad = escaped & unnamed;
    std::uint64_t units = escaped & marked(_mm256_cmpeq_epi8(a, u), _mm256_cmpeq_epi8(b, u));
    // In order, as the byte-by-byte check: the \u escapes before a bad one.
    if (bad) units &= (bad & (~bad + 1)) - 1;
    while (units) {
      const int k = __builtin_ctzll(units);
      units &= units - 1;
      if (!unicode_escape_valid(p + i + static_cast<std::size_t>(k) + 1, exact)) return false;
    }
    if (bad) return false;
  }
  return true;
}

}  // namespace tracker_core::agent_logs::scan

#endif
