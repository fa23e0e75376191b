#pragma once
// The scanner takes lines that hold numbers too large for 64 bits and for a
// double, which simdjson's DOM parser refuses; in all else the two agree.
// This writes such numbers 0, so that the DOM can judge the rest of the
// line. Header-only: the scanner's fuzzer uses it too.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracker-core/agent_logs/line_scan.h"

namespace tracker_core::agent_logs::testing {

// The line with each out-of-range number of its scanned value root written
// 0 instead.
inline std::string out_of_range_as_zero(std::string_view line, ScanValue root) {
  // Where the root's text begins in the line, to place the numbers' views.
  const std::size_t start = line.find_first_not_of(" \t\r\n");
  const char* const base = root.raw().data() - start;
  std::vector<std::pair<std::size_t, std::size_t>> numbers;  // place and length
  std::vector<ScanValue> todo{root};
  while (!todo.empty()) {
    const ScanValue v = todo.back();
    todo.pop_back();
    if (v.is_object()) {
      for (const auto member : v.members()) todo.push_back(member.value);
    } else if (v.is_array()) {
      for (const ScanValue item : v.items()) todo.push_back(item);
    } else if (v.is_number() && v.number().kind == ScanValue::Number::Kind::OutOfRange) {
      numbers.emplace_back(static_cast<std::size_t>(v.raw().data() - base), v.raw().size());
    }
  }
  std::string out(line);
  // From the last, so that the earlier places stay put.
  std::sort(numbers.rbegin(), numbers.rend());
  for (const auto& [at, length] : numbers) out.replace(at, length, "0");
  return out;
}

}  // namespace tracker_core::agent_logs::testing
