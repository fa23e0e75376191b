#pragma once
// What the escape checks of every instruction set share, and the kernels
// dispatch.cpp chooses between. For the kernel files only.
//
// The helpers carry no target attribute: a copy the compiler makes of one
// out of line is code any x86-64 runs, whichever kernel file it lands in.

#include <array>
#include <cstddef>
#include <cstdint>

#include "tracker-core/agent_logs/scan/kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define TRACKER_SCAN_X86 1
#endif

namespace tracker_core::agent_logs::scan {

inline constexpr std::array<bool, 256> HEX_DIGITS = [] {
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

// The reference check: every escape in the bytes, one after the other. The
// wider checks hand it what they cannot decide.
bool escapes_valid_bytewise(const std::uint8_t* p, std::size_t size, bool& exact);

#ifdef TRACKER_SCAN_X86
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

// Of the bytes of a 64-byte block from i on, those inside the line.
inline std::uint64_t in_line_mask(std::size_t size, std::size_t i) {
  return size - i < 64 ? (std::uint64_t{1} << (size - i)) - 1 : ~std::uint64_t{0};
}

// The same check 64 bytes at a time (avx2.cpp, avx512.cpp, which also has
// the fused pass); they read up to 63 bytes past the end. Only where the
// machine has the instructions.
bool escapes_valid_avx2(const std::uint8_t* p, std::size_t size, bool& exact);
bool escapes_valid_avx512(const std::uint8_t* p, std::size_t size, bool& exact);
#endif

}  // namespace tracker_core::agent_logs::scan
