#pragma once
// The scanner's byte-level passes over a log line, each written once per
// instruction set (bytewise.cpp, avx2.cpp, avx512.cpp) and chosen here at run
// time for the machine (dispatch.cpp): the escape check, and the structure
// pass that finds the line's structural indexes together with the escape
// check where the machine has AVX-512. Nothing here knows simdjson.

#include <cstddef>
#include <cstdint>

namespace tracker_core::agent_logs {

// How the escapes are checked: byte by byte, or 64 bytes at a time in two
// AVX2 registers or one AVX-512 register, the widest the machine has.
enum class EscapeCheck : std::uint8_t { Bytewise, Avx2, Avx512 };

// How a line's structure is found: by simdjson's first stage and then a
// pass of the escape check, or both in one pass where the machine has
// AVX-512.
enum class StructurePass : std::uint8_t { Separate, Fused };

// What a line that is not valid UTF-8 gets. Refuse: it is refused. Repair:
// where the pass can leave UTF-8 unchecked (the fused one), it is, and each
// text or raw value read comes out with its invalid bytes replaced, just as
// if the whole line had been repaired first (a replacement never adds,
// drops or changes an ASCII byte, so the line's structure, keys as compared
// and validity are the same either way); the separate pass still refuses it
// (repairs_utf8_when_read() tells which).
enum class Utf8 : std::uint8_t { Refuse, Repair };

namespace scan {

// The widest check and pass this machine runs.
EscapeCheck widest_escape_check();
StructurePass widest_pass();

// Whether every backslash of the bytes starts a valid escape. p needs 64
// readable bytes past size. exact is set when a \u escape names a
// surrogate, whose pairing the string decoder checks.
bool escapes_valid(const std::uint8_t* p, std::size_t size, EscapeCheck check, bool& exact);

// How many places the fused pass may write past the last index.
inline constexpr std::size_t FUSED_OVERRUN = 16;

// simdjson's first stage and the escape check in one pass (where
// widest_pass() is Fused): the line's structural indexes into index, their
// number into count, ended as simdjson ends them; false where simdjson's
// first stage or the escape check refuses the line. With Utf8::Repair the
// UTF-8 is left unchecked and high_seen tells whether the line holds a byte
// from 0x80 up. index needs room for a value per byte, rounded up to 64,
// and FUSED_OVERRUN; p needs 64 readable bytes past size.
bool fused_structure(const std::uint8_t* p, std::size_t size, Utf8 utf8, std::uint32_t* index, std::uint32_t& count,
                     bool& exact, bool& high_seen);

}  // namespace scan
}  // namespace tracker_core::agent_logs
