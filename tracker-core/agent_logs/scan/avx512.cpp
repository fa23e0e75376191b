// The escape check and the fused structure pass with a whole 64-byte block
// in one AVX-512 register.
#include "tracker-core/agent_logs/scan/escapes.h"

#ifdef TRACKER_SCAN_X86
#include <immintrin.h>

#include <string_view>

namespace tracker_core::agent_logs::scan {

#define TRACKER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi")))
#define TRACKER_FUSED __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi,popcnt,pclmul")))

namespace {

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
// for a value per byte, rounded up to 64, and FUSED_OVERRUN. high_seen is set when the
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
    const std::uint64_t in_line = in_line_mask(size, i);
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

}  // namespace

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
    const std::uint64_t in_line = in_line_mask(size, i);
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

bool fused_structure(const std::uint8_t* p, std::size_t size, Utf8 utf8, std::uint32_t* index, std::uint32_t& count,
                     bool& exact, bool& high_seen) {
  if (utf8 == Utf8::Refuse) return structure_avx512<Utf8::Refuse>(p, size, index, count, exact, high_seen);
  return structure_avx512<Utf8::Repair>(p, size, index, count, exact, high_seen);
}

}  // namespace tracker_core::agent_logs::scan

#endif
