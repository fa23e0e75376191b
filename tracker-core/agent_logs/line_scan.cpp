#include "tracker-core/agent_logs/line_scan.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "tracker-core/unicode.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TRACKER_SCAN_AVX2 1
#endif

namespace tracker_core::agent_logs {

namespace {

// As deep as simdjson's DOM parser goes by default.
constexpr std::size_t MAX_DEPTH = simdjson::DEFAULT_MAX_DEPTH;
// Room simdjson's string decoder may write past a text's end.
constexpr std::size_t DECODE_SLACK = simdjson::SIMDJSON_PADDING + 8;

bool space_or_structural(std::uint8_t c) { return simdjson::internal::structural_or_whitespace[c]; }

constexpr std::array<bool, 256> HEX_DIGITS = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'f'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  return t;
}();

// A \u escape whose four characters start at p: false when they are not hex
// digits. A surrogate (D800 to DFFF) is left to the decoder's own check
// (exact).
inline bool unicode_escape_valid(const std::uint8_t* p, bool& exact) {
  if (!(HEX_DIGITS[p[0]] && HEX_DIGITS[p[1]] && HEX_DIGITS[p[2]] && HEX_DIGITS[p[3]])) return false;
  if ((p[0] | 0x20) == 'd' && (p[1] == '8' || p[1] == '9' || (p[1] | 0x20) >= 'a')) exact = true;
  return true;
}

// The characters an escape may name besides u.
constexpr bool simple_escape(std::uint8_t c) {
  return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
}

// Every escape in the bytes, one after the other. A backslash outside a
// string fails the walk anyway, so strings need not be told apart.
bool escapes_valid_bytewise(const std::uint8_t* p, std::size_t size, bool& exact) {
  const std::uint8_t* const end = p + size;
  const std::uint8_t* at = p;
  while (at < end) {
    at = static_cast<const std::uint8_t*>(std::memchr(at, '\\', static_cast<std::size_t>(end - at)));
    if (!at || at + 1 >= end) return true;
    const std::uint8_t c = at[1];
    if (simple_escape(c)) {
      at += 2;
    } else if (c == 'u') {
      if (!unicode_escape_valid(at + 2, exact)) return false;
      at += 6;
    } else {
      return false;
    }
  }
  return true;
}

#ifdef TRACKER_SCAN_AVX2
// Of a 64-byte block whose backslashes are marked, the bytes a backslash
// escapes, by the odd-backslash-run rule of simdjson's first stage. carried
// tells whether the block's first byte is escaped, and is set for the next.
inline std::uint64_t escaped_by(std::uint64_t slashes, std::uint64_t& carried) {
  constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
  const std::uint64_t starts_run = slashes & ~carried;
  const std::uint64_t follows = (starts_run << 1) | carried;
  const std::uint64_t odd_starts = starts_run & ~EVEN & ~follows;
  std::uint64_t even_runs = 0;
  carried = __builtin_add_overflow(odd_starts, starts_run, &even_runs) ? 1 : 0;
  return (EVEN ^ (even_runs << 1)) & follows;
}

#define TRACKER_AVX2 __attribute__((target("avx2")))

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

// The same check 64 bytes at a time: the escaped characters are found with
// the odd-backslash-run rule of simdjson's first stage, and each must name
// an escape. Reads up to 63 bytes past the end (the padding).
TRACKER_AVX2 bool escapes_valid_avx2(const std::uint8_t* p, std::size_t size, bool& exact) {
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i u = _mm256_set1_epi8('u');
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t carried = 0;  // the first byte of this block is escaped
  for (std::size_t i = 0; i < size; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const std::uint64_t in_line = size - i < 64 ? (std::uint64_t{1} << (size - i)) - 1 : ~std::uint64_t{0};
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

#define TRACKER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi")))

// Of each byte below 0x80, the classes it is in: the bits below.
enum : std::uint8_t {
  NAMES_ESCAPE = 1,
  HEX_DIGIT = 2,
  SURROGATE_FIRST = 4,
  SURROGATE_SECOND = 8,
  WHITE_SPACE = 16,
  OPERATOR = 32,
};
alignas(64) constexpr std::array<std::uint8_t, 128> BYTE_CLASSES = [] {
  std::array<std::uint8_t, 128> t{};
  for (const char c : std::string_view("\"\\/bfnrtu")) t[static_cast<std::uint8_t>(c)] |= NAMES_ESCAPE;
  for (const char c : std::string_view("0123456789abcdefABCDEF")) t[static_cast<std::uint8_t>(c)] |= HEX_DIGIT;
  for (const char c : std::string_view("dD")) t[static_cast<std::uint8_t>(c)] |= SURROGATE_FIRST;
  for (const char c : std::string_view("89abcdefABCDEF")) t[static_cast<std::uint8_t>(c)] |= SURROGATE_SECOND;
  for (const char c : std::string_view(" \t\n\r")) t[static_cast<std::uint8_t>(c)] |= WHITE_SPACE;
  for (const char c : std::string_view(",:[]{}")) t[static_cast<std::uint8_t>(c)] |= OPERATOR;
  return t;
}();

// The bytes of a block whose classes hold the bits of a class.
TRACKER_AVX512 inline std::uint64_t in_class(__m512i classes, __m512i bit) {
  return _mm512_test_epi8_mask(classes, bit);
}

// The block loops' constants, made once before the loop and kept in
// registers: the compiler would otherwise broadcast each again in the loop
// at every use, on the port the loop's comparisons wait for.
struct BlockConstants {
  __m512i hex_digit, names_escape, surrogate_first, surrogate_second, white_space, op, u, last_control;
};
TRACKER_AVX512 inline __m512i opaque(std::uint8_t byte) {
  __m512i v = _mm512_set1_epi8(static_cast<char>(byte));
  asm("" : "+v"(v));
  return v;
}
TRACKER_AVX512 inline BlockConstants block_constants() {
  return {opaque(HEX_DIGIT), opaque(NAMES_ESCAPE), opaque(SURROGATE_FIRST), opaque(SURROGATE_SECOND),
          opaque(WHITE_SPACE), opaque(OPERATOR), opaque('u'), opaque(0x1F)};
}

// What one block's escapes leave to the byte-by-byte check: a bad escape,
// or a \u escape that names a surrogate. block is where the block starts.
struct EscapesLeft {
  std::uint64_t bad = 0;
  std::uint64_t surrogates = 0;
};
TRACKER_AVX512 inline void check_block_escapes(const std::uint8_t* block, __m512i v, __m512i classes,
                                               std::uint64_t escaped, const BlockConstants& c, EscapesLeft& left) {
  // A \u whose digits run into the next block, checked on its own.
  constexpr std::uint64_t LATE = std::uint64_t{0xF} << 60;
  const std::uint64_t hex = in_class(classes, c.hex_digit);
  const std::uint64_t units = escaped & _mm512_cmpeq_epi8_mask(v, c.u);
  const std::uint64_t digits = (hex >> 1) & (hex >> 2) & (hex >> 3) & (hex >> 4);
  left.bad |= (escaped & ~in_class(classes, c.names_escape)) | (units & ~digits & ~LATE);
  left.surrogates |=
      units & (in_class(classes, c.surrogate_first) >> 1) & (in_class(classes, c.surrogate_second) >> 2);
  for (std::uint64_t late = units & LATE; late; late &= late - 1) {
    bool surrogate = false;
    if (!unicode_escape_valid(block + static_cast<std::size_t>(__builtin_ctzll(late)) + 1, surrogate)) left.bad |= 1;
    if (surrogate) left.surrogates |= 1;
  }
}

// The check with a whole block in one register and every byte's classes
// looked up at once in one table. Per block only what decides the common
// line is worked out: whether every escaped byte names an escape and every
// \u is followed by four hex digits. A line with a bad escape, or with a \u
// escape that names a surrogate (which calls for the decoder's exact check),
// is handed whole to the byte-by-byte check, which then decides it and sets
// exact just as it does alone: both are rare, and the block loop stays short
// and without branches but the one that skips blocks without escapes.
TRACKER_AVX512 bool escapes_valid_avx512(const std::uint8_t* p, std::size_t size, bool& exact) {
  const __m512i classes_low = _mm512_load_si512(BYTE_CLASSES.data());
  const __m512i classes_high = _mm512_load_si512(BYTE_CLASSES.data() + 64);
  const __m512i backslash = _mm512_set1_epi8('\\');
  const BlockConstants c = block_constants();
  std::uint64_t carried = 0;  // the first byte of this block is escaped
  EscapesLeft left;
  for (std::size_t i = 0; i < size; i += 64) {
    const __m512i v = _mm512_loadu_si512(p + i);
    const std::uint64_t in_line = size - i < 64 ? (std::uint64_t{1} << (size - i)) - 1 : ~std::uint64_t{0};
    const std::uint64_t slashes = _mm512_cmpeq_epi8_mask(v, backslash) & in_line;
    if (!(slashes | carried)) continue;
    const std::uint64_t escaped = escaped_by(slashes, carried) & in_line;
    // The table is indexed by the low seven bits; a byte from 0x80 up is in
    // no class.
    const __m512i classes =
        _mm512_maskz_permutex2var_epi8(~_mm512_movepi8_mask(v), classes_low, v, classes_high);
    check_block_escapes(p + i, v, classes, escaped, c, left);
  }
  if (left.bad | left.surrogates) return escapes_valid_bytewise(p, size, exact);
  return true;
}

#define TRACKER_FUSED __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi,popcnt,pclmul")))

// Of 64 bits, each bit xor all bits below it: with the quotes marked, the
// bytes inside strings (the opening quote in, the closing one out).
TRACKER_FUSED inline std::uint64_t prefix_xor(std::uint64_t bits) {
  const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
  return static_cast<std::uint64_t>(
      _mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)), all, 0)));
}

// Writes base plus the place of each set bit, in order. Writes up to 16
// values past the last one.
TRACKER_FUSED inline std::uint32_t* write_places(std::uint32_t* out, std::uint32_t base, std::uint64_t bits) {
  if (!bits) return out;
  const __m512i sixteen = _mm512_set1_epi32(16);
  __m512i places = _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                    _mm512_set1_epi32(static_cast<int>(base)));
  for (int quarter = 0; quarter < 4; ++quarter) {
    const auto marks = static_cast<__mmask16>(bits >> (16 * quarter));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(marks, places));
    out += __builtin_popcount(marks);
    places = _mm512_add_epi32(places, sixteen);
  }
  return out;
}

// UTF-8 checked 64 bytes at a time by the lookup method simdjson's own
// validator uses: each byte pair's error classes are looked up by the
// first byte's two nibbles and the second byte's high nibble, and a byte
// two or three after a three- or four-byte lead must continue it.
enum : std::uint8_t {
  TOO_SHORT = 1 << 0,   // a lead followed by ASCII or another lead
  TOO_LONG = 1 << 1,    // ASCII followed by a continuation
  OVERLONG_3 = 1 << 2,  // E0 80..9F
  TOO_LARGE = 1 << 3,   // F4 90..BF, F5..FF 90..BF
  SURROGATE = 1 << 4,   // ED A0..BF
  OVERLONG_2 = 1 << 5,  // C0..C1 80..BF
  TOO_LARGE_1000 = 1 << 6,  // F5..FF 80..8F
  OVERLONG_4 = 1 << 6,      // F0 80..8F
  TWO_CONTS = 1 << 7,       // a continuation followed by another
  CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS,
};
constexpr std::array<std::uint8_t, 16> FIRST_HIGH = {
    TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
    TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS,
    TOO_SHORT | OVERLONG_2, TOO_SHORT, TOO_SHORT | OVERLONG_3 | SURROGATE,
    TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4};
constexpr std::array<std::uint8_t, 16> FIRST_LOW = {
    CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000};
constexpr std::array<std::uint8_t, 16> SECOND_HIGH = {
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT};

// The table in each of the four 16-byte lanes, as one register's shuffle
// reads it.
struct alignas(64) LaneTable {
  std::array<std::uint8_t, 64> bytes;
};
constexpr LaneTable in_lanes(const std::array<std::uint8_t, 16>& table) {
  LaneTable t{};
  for (std::size_t i = 0; i < 64; ++i) t.bytes[i] = table[i % 16];
  return t;
}
constexpr LaneTable FIRST_HIGH_LANES = in_lanes(FIRST_HIGH);
constexpr LaneTable FIRST_LOW_LANES = in_lanes(FIRST_LOW);
constexpr LaneTable SECOND_HIGH_LANES = in_lanes(SECOND_HIGH);

TRACKER_FUSED inline __m512i lanes_of(const LaneTable& table) { return _mm512_load_si512(table.bytes.data()); }

// The bytes of a block whose UTF-8 is wrong, given the block before it.
TRACKER_FUSED inline std::uint64_t utf8_errors(__m512i v, __m512i before) {
  const __m512i nibble = _mm512_set1_epi8(0x0f);
  alignas(64) static constexpr std::array<std::uint8_t, 64> BACK_1 = [] {
    std::array<std::uint8_t, 64> t{};
    for (int j = 0; j < 64; ++j) t[j] = static_cast<std::uint8_t>(63 + j);
    return t;
  }();
  const __m512i back_1 = _mm512_load_si512(BACK_1.data());
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i prev1 = _mm512_permutex2var_epi8(before, back_1, v);
  const __m512i prev2 = _mm512_permutex2var_epi8(before, _mm512_sub_epi8(back_1, one), v);
  const __m512i prev3 = _mm512_permutex2var_epi8(before, _mm512_sub_epi8(back_1, _mm512_add_epi8(one, one)), v);
  const __m512i first_high = _mm512_shuffle_epi8(lanes_of(FIRST_HIGH_LANES), _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble));
  const __m512i first_low = _mm512_shuffle_epi8(lanes_of(FIRST_LOW_LANES), _mm512_and_si512(prev1, nibble));
  const __m512i second_high = _mm512_shuffle_epi8(lanes_of(SECOND_HIGH_LANES), _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
  const __m512i special = _mm512_and_si512(_mm512_and_si512(first_high, first_low), second_high);
  const std::uint64_t must_continue = _mm512_cmpge_epu8_mask(prev2, _mm512_set1_epi8(static_cast<char>(0xE0))) |
                                      _mm512_cmpge_epu8_mask(prev3, _mm512_set1_epi8(static_cast<char>(0xF0)));
  const std::uint64_t two_conts = _mm512_test_epi8_mask(special, _mm512_set1_epi8(static_cast<char>(0x80)));
  return _mm512_test_epi8_mask(special, _mm512_set1_epi8(0x7f)) | (two_conts ^ must_continue);
}

// simdjson's first stage and the escape check in one pass over the line, 64
// bytes in one register: the same structural indexes, refusing the same
// lines (an unclosed string, a control character in a string, invalid UTF-8,
// no value at all) and the same escapes. Bytes past the end count as spaces,
// as simdjson pads its last block; UTF-8 is checked, when it is, only in
// blocks with a byte from 0x80 up and the block after each. index needs room
// for a value per byte, rounded up to 64, and 16. high_seen is set when the
// line holds a byte from 0x80 up.
template <Utf8 UTF8>
TRACKER_FUSED bool structure_avx512(const std::uint8_t* p, std::size_t size, std::uint32_t* index, std::uint32_t& count,
                                   bool& exact, bool& high_seen) {
  const __m512i classes_low = _mm512_load_si512(BYTE_CLASSES.data());
  const __m512i classes_high = _mm512_load_si512(BYTE_CLASSES.data() + 64);
  const __m512i backslash = _mm512_set1_epi8('\\');
  const __m512i quote = _mm512_set1_epi8('"');
  const BlockConstants c = block_constants();
  std::uint64_t carried = 0;      // the first byte of this block is escaped
  std::uint64_t in_string = 0;    // all ones when this block starts inside a string
  std::uint64_t after_scalar = 0; // this block's first byte follows a scalar byte that is no quote
  EscapesLeft left;
  std::uint64_t controls = 0;
  std::uint64_t utf8_wrong = 0;
  std::uint64_t high_before = 0;  // the block before held a byte from 0x80 up
  std::uint64_t any_high = 0;
  const __m512i spaces = _mm512_set1_epi8(' ');
  __m512i before = spaces;
  std::uint32_t* out = index;
  for (std::size_t i = 0; i < size; i += 64) {
    const __m512i v = _mm512_loadu_si512(p + i);
    const std::uint64_t in_line = size - i < 64 ? (std::uint64_t{1} << (size - i)) - 1 : ~std::uint64_t{0};
    const std::uint64_t high_bytes = _mm512_movepi8_mask(v);
    const std::uint64_t high = high_bytes & in_line;
    if (UTF8 == Utf8::Refuse && (high | high_before)) {
      const __m512i in_block = _mm512_mask_blend_epi8(in_line, spaces, v);
      utf8_wrong |= utf8_errors(in_block, before);
      before = in_block;
    }
    high_before = high;
    any_high |= high;
    const std::uint64_t slashes = _mm512_cmpeq_epi8_mask(v, backslash) & in_line;
    std::uint64_t escaped = 0;
    __m512i classes;
    const bool escapes = (slashes | carried) != 0;
    if (escapes) {
      classes = _mm512_maskz_permutex2var_epi8(~high_bytes, classes_low, v, classes_high);
      escaped = escaped_by(slashes, carried) & in_line;
      check_block_escapes(p + i, v, classes, escaped, c, left);
    }
    const std::uint64_t quotes = _mm512_cmpeq_epi8_mask(v, quote) & in_line & ~escaped;
    if (in_string && !quotes) {
      // Wholly inside a string, as most blocks of a big text are: nothing
      // structural, and only control characters to refuse. The next block
      // starts inside the string too, so that its first byte never follows
      // a scalar.
      controls |= _mm512_cmple_epu8_mask(v, c.last_control) & in_line;
      continue;
    }
    if (!escapes) classes = _mm512_maskz_permutex2var_epi8(~high_bytes, classes_low, v, classes_high);
    const std::uint64_t inside = prefix_xor(quotes) ^ in_string;
    in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    controls |= _mm512_cmple_epu8_mask(v, c.last_control) & in_line & inside;
    const std::uint64_t space = in_class(classes, c.white_space) | ~in_line;
    const std::uint64_t op = in_class(classes, c.op) & in_line;
    const std::uint64_t scalar = ~(op | space);
    const std::uint64_t plain_scalar = scalar & ~quotes;
    const std::uint64_t follows = (plain_scalar << 1) | after_scalar;
    after_scalar = plain_scalar >> 63;
    const std::uint64_t structural = (op | (scalar & ~follows)) & ~(inside ^ quotes);
    out = write_places(out, static_cast<std::uint32_t>(i), structural);
  }
  high_seen = any_high != 0;
  // A character cut by the line's end, in a block that the line fills.
  if (UTF8 == Utf8::Refuse && high_before) utf8_wrong |= utf8_errors(spaces, before);
  if (in_string | controls | utf8_wrong) return false;
  count = static_cast<std::uint32_t>(out - index);
  if (count == 0) return false;
  // As simdjson ends its indexes, should anything read one past the last.
  index[count] = static_cast<std::uint32_t>(size);
  index[count + 1] = static_cast<std::uint32_t>(size);
  index[count + 2] = 0;
  return !(left.bad | left.surrogates) || escapes_valid_bytewise(p, size, exact);
}
#endif

EscapeCheck widest() {
#ifdef TRACKER_SCAN_AVX2
  static const EscapeCheck widest = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")
                                        ? EscapeCheck::Avx512
                                        : __builtin_cpu_supports("avx2") ? EscapeCheck::Avx2 : EscapeCheck::Bytewise;
  return widest;
#else
  return EscapeCheck::Bytewise;
#endif
}

StructurePass widest_pass() {
#ifdef TRACKER_SCAN_AVX2
  static const StructurePass widest =
      ::tracker_core::agent_logs::widest() == EscapeCheck::Avx512 && __builtin_cpu_supports("pclmul")
          ? StructurePass::Fused
          : StructurePass::Separate;
  return widest;
#else
  return StructurePass::Separate;
#endif
}

bool escapes_valid(const std::uint8_t* p, std::size_t size, bool& exact, EscapeCheck check) {
  switch (check) {
#ifdef TRACKER_SCAN_AVX2
    case EscapeCheck::Avx512: return escapes_valid_avx512(p, size, exact);
    case EscapeCheck::Avx2: return escapes_valid_avx2(p, size, exact);
#endif
    default: return escapes_valid_bytewise(p, size, exact);
  }
}

// Takes the number simdjson's number parser reads. The parser may write
// through a copy of it, so it points at the result.
struct NumberSink {
  ScanValue::Number* n;
  void append_s64(std::int64_t v) {
    n->kind = ScanValue::Number::Kind::Signed;
    n->i = v;
  }
  void append_u64(std::uint64_t v) {
    n->kind = ScanValue::Number::Kind::Unsigned;
    n->u = v;
  }
  void append_double(double v) {
    n->kind = ScanValue::Number::Kind::Double;
    n->d = v;
  }
  void skip_double() {}
};

// simdjson's own number parser, as its DOM parser calls it: the number must
// be followed by white space or a structural character.
bool number_at(const std::uint8_t* p, ScanValue::Number& n) {
  NumberSink sink{&n};
  return simdjson::builtin::numberparsing::parse_number(p, sink) == simdjson::SUCCESS;
}

// A number as JSON writes it, however large: an optional minus, 0 or digits
// not led by 0, an optional fraction, an optional exponent, then white space
// or a structural character. Asked only of numbers simdjson's parser
// refused, to tell those too large for it from those miswritten.
bool number_form_at(const std::uint8_t* p) {
  const auto digits = [&p] {
    const std::uint8_t* const start = p;
    while (static_cast<unsigned>(*p - '0') <= 9u) ++p;
    return p != start;
  };
  if (*p == '-') ++p;
  if (*p == '0') ++p;
  else if (!digits()) return false;
  if (*p == '.' && (++p, !digits())) return false;
  if ((*p | 0x20) == 'e') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!digits()) return false;
  }
  return space_or_structural(*p);
}

// Most numbers in logs are whole, positive and short (counts, moments): of
// one of 1 to 18 digits, the count of its digits and the value, which fits
// the signed range; 0 for any other number, which takes simdjson's parser.
// What follows the digits is not looked at.
struct Digits {
  std::size_t count = 0;
  std::uint64_t value = 0;
};
inline Digits short_whole_at(const std::uint8_t* p) {
  Digits d;
  while (d.count < 19 && static_cast<unsigned>(p[d.count] - '0') <= 9u) d.value = d.value * 10 + (p[d.count++] - '0');
  if (d.count > 18) d.count = 0;
  return d;
}

// A literal inside a container: its letters, then white space or a
// structural character.
bool literal_at(const std::uint8_t* p, std::string_view word) {
  return std::memcmp(p, word.data(), word.size()) == 0 && space_or_structural(p[word.size()]);
}

// A literal that is the whole document, with remaining bytes from p on.
bool root_literal_at(const std::uint8_t* p, std::size_t remaining, std::string_view word) {
  if (remaining < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
  return remaining == word.size() || space_or_structural(p[word.size()]);
}

bool primitive_at(const std::uint8_t* p) {
  ScanValue::Number n;
  switch (*p) {
    case '"': return true;  // its escapes are checked apart
    case 't': return literal_at(p, "true");
    case 'f': return literal_at(p, "false");
    case 'n': return literal_at(p, "null");
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      // The digits alone, without a leading 0, and then the number's end
      // make a number simdjson takes.
      const Digits d = short_whole_at(p);
      if (d.count > 0 && (p[0] != '0' || d.count == 1) && space_or_structural(p[d.count])) return true;
      return number_at(p, n) || number_form_at(p);
    }
    default: return false;
  }
}

// A value that is the whole document. A number is read from a copy ended by
// a space, as simdjson does.
bool root_primitive_at(const std::uint8_t* p, std::size_t remaining) {
  switch (*p) {
    case 't': return root_literal_at(p, remaining, "true");
    case 'f': return root_literal_at(p, remaining, "false");
    case 'n': return root_literal_at(p, remaining, "null");
    case '"': return true;
    default: break;
  }
  std::vector<std::uint8_t> copy(remaining + simdjson::SIMDJSON_PADDING, ' ');
  std::memcpy(copy.data(), p, remaining);
  ScanValue::Number n;
  return (*p == '-' || (*p >= '0' && *p <= '9')) && (number_at(copy.data(), n) || number_form_at(copy.data()));
}

}  // namespace

// ---- LineScan ----

LineScan::LineScan() : pass_(widest_pass()) {}
LineScan::LineScan(StructurePass pass) : pass_(pass) {}
LineScan::~LineScan() = default;

bool LineScan::reserve(std::size_t capacity) {
  if (!stage1_ && simdjson::get_active_implementation()->create_dom_parser_implementation(0, MAX_DEPTH, stage1_)) {
    release();
    return false;
  }
  if (stage1_->allocate(capacity, MAX_DEPTH)) {
    release();
    return false;
  }
  // As many indexes as simdjson's first stage may write.
  const std::size_t indexes = (capacity + 63) / 64 * 64 + 2 + 7;
  close_.reset(new (std::nothrow) std::uint32_t[indexes]);
  decoded_.reset(new (std::nothrow) std::uint8_t[capacity + DECODE_SLACK]);
  // The fused pass writes up to 16 places past the last one.
  if (pass_ == StructurePass::Fused) places_.reset(new (std::nothrow) std::uint32_t[indexes + 16]);
  if (!close_ || !decoded_ || (pass_ == StructurePass::Fused && !places_)) {
    release();
    return false;
  }
  capacity_ = capacity;
  return true;
}

void LineScan::release() {
  stage1_.reset();
  places_.reset();
  close_.reset();
  decoded_.reset();
  spilled_.clear();
  capacity_ = 0;
  count_ = 0;
}

std::optional<ScanValue> LineScan::scan(const char* text, std::size_t size, Utf8 utf8) {
  line_ = reinterpret_cast<const std::uint8_t*>(text);
  size_ = size;
  decoded_used_ = 0;
  spilled_.clear();
  count_ = 0;
  // simdjson's first stage always checks the UTF-8.
  repair_when_read_ = utf8 == Utf8::Repair && pass_ == StructurePass::Fused;
  texts_unchecked_ = false;
  if (!stage1_ || size > capacity_) return std::nullopt;
  bool exact = false;
  if (!structure(pass_, widest(), utf8, exact) || !walk()) {
    count_ = 0;
    return std::nullopt;
  }
  if (exact && !strings_valid()) return std::nullopt;
  return ScanValue(this, 0);
}

bool LineScan::structure(StructurePass pass, EscapeCheck check, Utf8 utf8, bool& exact) {
#ifdef TRACKER_SCAN_AVX2
  if (pass == StructurePass::Fused) {
    index_ = places_.get();
    bool high = false;
    if (utf8 == Utf8::Refuse) return structure_avx512<Utf8::Refuse>(line_, size_, places_.get(), count_, exact, high);
    // Of a line all ASCII no text needs a look.
    const bool found = structure_avx512<Utf8::Repair>(line_, size_, places_.get(), count_, exact, high);
    texts_unchecked_ = high;
    return found;
  }
#else
  (void)pass;
  (void)utf8;
#endif
  if (stage1_->stage1(line_, size_, simdjson::stage1_mode::regular) != simdjson::SUCCESS) return false;
  index_ = stage1_->structural_indexes.get();
  count_ = stage1_->n_structural_indexes;
  return escapes_valid(line_, size_, exact, check);
}

// simdjson's DOM walk without the building: the same grammar, the same
// depth limit (empty containers add no depth), the same numbers and
// literals. Records where each container closes.
bool LineScan::walk() {
  const std::uint32_t n = count_;
  if (n == 0) return false;
  const std::uint8_t* const line = line_;
  const std::uint32_t* const index = index_;
  std::uint32_t* const close = close_.get();
  const auto at = [&](std::uint32_t k) { return line[index[k]]; };

  std::uint32_t k = 0;
  if (at(0) != '{' && at(0) != '[') return n == 1 && root_primitive_at(line + index[0], size_ - index[0]);
  // The outer bracket must close the line before any number is read: a
  // number's digits then always end inside the line, at that bracket at the
  // latest. Unclosed, a number ending the line would be read on into the
  // bytes after it, which are only promised readable, not what they hold.
  if (at(n - 1) != (at(0) == '{' ? '}' : ']')) return false;

  std::uint32_t open[MAX_DEPTH];
  std::size_t depth = 0;
  std::uint8_t c = 0;

value:  // k is at a value
  c = at(k);
  if (c == '{' || c == '[') {
    const std::uint8_t end = c == '{' ? '}' : ']';
    if (k + 1 < n && at(k + 1) == end) {
      close[k] = k + 1;
      ++k;
      goto after_value;
    }
    if (depth + 1 >= MAX_DEPTH) return false;
    open[depth++] = k;
    if (++k >= n) return false;
    if (c == '[') goto value;
    goto key;
  }
  if (!primitive_at(line + index[k])) return false;

after_value:  // k is at a value's last index
  if (depth == 0) return k + 1 == n;
  if (++k >= n) return false;
  c = at(k);
  if (c == ',') {
    if (++k >= n) return false;
    if (at(open[depth - 1]) == '[') goto value;
    goto key;
  }
  if (c != (at(open[depth - 1]) == '{' ? '}' : ']')) return false;
  close[open[--depth]] = k;
  goto after_value;

key:  // k is at an object member's key
  if (at(k) != '"') return false;
  if (++k >= n || at(k) != ':') return false;
  if (++k >= n) return false;
  goto value;
}

// Every text checked by simdjson's own decoder, for lines whose escapes the
// quick check could not decide.
bool LineScan::strings_valid() {
  for (std::uint32_t k = 0; k < count_; ++k)
    if (line_[index_[k]] == '"' && !stage1_->parse_string(line_ + index_[k] + 1, decoded_.get())) return false;
  return true;
}

std::string_view LineScan::decoded_slowly(std::string_view raw) const {
  const std::string_view text = std::memchr(raw.data(), '\\', raw.size()) ? decoded_escaped(raw) : raw;
  // Decoding turns each escape into whole characters, and repair turns no
  // ASCII byte, so repairing the decoded text is decoding the repaired one.
  return texts_unchecked_ ? repaired(text) : text;
}

std::string_view LineScan::repaired(std::string_view text) const {
  if (simdjson::validate_utf8(text.data(), text.size())) return text;
  const std::string fixed = unicode::repair_utf8(text);
  spilled_.emplace_back(new std::uint8_t[fixed.size() + DECODE_SLACK]);
  std::memcpy(spilled_.back().get(), fixed.data(), fixed.size());
  return {reinterpret_cast<const char*>(spilled_.back().get()), fixed.size()};
}

std::string_view LineScan::decoded_escaped(std::string_view raw_text) const {
  const char* raw = raw_text.data();
  const std::size_t length = raw_text.size();
  // A text is never longer decoded. The line's texts fit in the room for
  // them; one read again is decoded again, into room of its own.
  std::uint8_t* dst = decoded_.get() + decoded_used_;
  const bool fits = decoded_used_ + length <= capacity_;
  if (!fits) {
    spilled_.emplace_back(new std::uint8_t[length + DECODE_SLACK]);
    dst = spilled_.back().get();
  }
  const std::uint8_t* end = stage1_->parse_string(reinterpret_cast<const std::uint8_t*>(raw), dst);
  const std::size_t written = static_cast<std::size_t>(end - dst);
  if (fits) decoded_used_ += written;
  return {reinterpret_cast<const char*>(dst), written};
}

// ---- ScanValue ----

std::string_view ScanValue::raw() const {
  const LineScan& s = *scan_;
  const std::size_t start = s.index_[at_];
  std::size_t end = 0;
  switch (type()) {
    case Type::Object:
    case Type::Array: end = s.index_[s.close_[at_]] + 1; break;
    case Type::String: {
      const std::string_view inside = s.raw_text_at(at_);
      end = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(inside.data()) - s.line_) + inside.size() + 1;
      break;
    }
    default:
      // A number or a literal runs to the next structural character, white
      // space aside.
      end = at_ + 1 < s.count_ ? s.index_[at_ + 1] : s.size_;
      while (end > start && space_or_structural(s.line_[end - 1])) --end;
      break;
  }
  const std::string_view raw{reinterpret_cast<const char*>(s.line_ + start), end - start};
  return s.texts_unchecked_ ? s.repaired(raw) : raw;
}

ScanValue::Number ScanValue::number() const {
  Number n;
  const std::uint8_t* p = scan_->line_ + scan_->index_[at_];
  bool fits = false;
  if (scan_->count_ == 1) {
    // The whole document: read from a copy ended by a space.
    const std::size_t remaining = scan_->size_ - scan_->index_[at_];
    std::vector<std::uint8_t> copy(remaining + simdjson::SIMDJSON_PADDING, ' ');
    std::memcpy(copy.data(), p, remaining);
    fits = number_at(copy.data(), n);
  } else {
    // The walk has checked the number's form: digits not followed by a
    // fraction or an exponent are the whole number.
    const Digits d = short_whole_at(p);
    if (d.count > 0 && p[d.count] != '.' && (p[d.count] | 0x20) != 'e') {
      n.kind = Number::Kind::Signed;
      n.i = static_cast<std::int64_t>(d.value);
      return n;
    }
    fits = number_at(p, n);
  }
  // The form was checked: only its size can have failed the parser.
  if (!fits) n = Number{Number::Kind::OutOfRange};
  return n;
}

ScanValue::Member ScanValue::MemberIterator::operator*() const {
  const std::string_view raw = scan_->raw_text_at(at_);
  return Member{scan_->decoded(raw), raw, ScanValue(scan_, at_ + 2)};
}

std::vector<EscapeCheck> detail::escape_checks() {
  std::vector<EscapeCheck> checks{EscapeCheck::Bytewise};
  if (widest() >= EscapeCheck::Avx2) checks.push_back(EscapeCheck::Avx2);
  if (widest() >= EscapeCheck::Avx512) checks.push_back(EscapeCheck::Avx512);
  return checks;
}

std::vector<StructurePass> detail::structure_passes() {
  std::vector<StructurePass> passes{StructurePass::Separate};
  if (widest_pass() == StructurePass::Fused) passes.push_back(StructurePass::Fused);
  return passes;
}

std::optional<std::vector<std::uint32_t>> detail::structure(std::string_view text, StructurePass pass, bool& exact) {
  LineScan scan(pass);
  if (!scan.reserve(std::max<std::size_t>(text.size(), 1))) return std::nullopt;
  scan.line_ = reinterpret_cast<const std::uint8_t*>(text.data());
  scan.size_ = text.size();
  if (text.empty() || !scan.structure(pass, EscapeCheck::Bytewise, Utf8::Refuse, exact)) return std::nullopt;
  return std::vector<std::uint32_t>(scan.index_, scan.index_ + scan.count_);
}

bool detail::escapes_valid(std::string_view text, EscapeCheck check, bool& exact) {
  return agent_logs::escapes_valid(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), exact, check);
}

}  // namespace tracker_core::agent_logs
