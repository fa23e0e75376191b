// The escape check byte by byte: on any machine, and the reference the
// wider checks hand their hard cases to.
#include <cstring>

#include "tracker-core/agent_logs/scan/escapes.h"

namespace tracker_core::agent_logs::scan {

// A backslash outside a string fails the walk anyway, so strings need not
// be told apart.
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

}  // namespace tracker_core::agent_logs::scan
