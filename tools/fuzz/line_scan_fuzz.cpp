// libFuzzer target for the log-line scanner: each input is one line (after
// its first byte, which fills the padding). The line lies in a heap block
// that ends with exactly the padding the scanner may read, filled with that
// byte, so AddressSanitizer stops any read past it. The scanner must accept
// exactly the lines simdjson's DOM parser accepts, but for numbers too large
// for 64 bits and for a double, which only the DOM refuses (with those
// written 0 it must accept the line), and read every value of an accepted
// line without fault.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tracker-core/agent_logs/line_scan.h"
#include "tracker-core/agent_logs/testing/scan_numbers.h"

namespace {

using tracker_core::agent_logs::LineScan;
using tracker_core::agent_logs::ScanValue;

constexpr std::size_t PADDING = 64;  // the scanner's LINE_PADDING

void read_all(ScanValue v) {
  switch (v.type()) {
    case ScanValue::Type::Object:
      for (const auto member : v.members()) read_all(member.value);
      break;
    case ScanValue::Type::Array:
      for (const ScanValue item : v.items()) read_all(item);
      break;
    case ScanValue::Type::String: (void)v.text(); break;
    case ScanValue::Type::Number: (void)v.number(); break;
    case ScanValue::Type::Bool: (void)v.boolean(); break;
    case ScanValue::Type::Null: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char filler = static_cast<char>(data[0]);
  const std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);

  static LineScan scan;
  if (line.size() > scan.capacity() && !scan.reserve(line.size())) return 0;
  const auto block = std::make_unique<char[]>(line.size() + PADDING);
  std::memcpy(block.get(), line.data(), line.size());
  std::memset(block.get() + line.size(), filler, PADDING);
  const auto scanned = scan.scan(block.get(), line.size());

  static simdjson::dom::parser dom;
  const simdjson::padded_string clean(line);
  const bool parsed = dom.parse(clean).error() == simdjson::SUCCESS;
  if (parsed && !scanned) std::abort();
  if (!scanned) return 0;
  read_all(*scanned);
  if (!parsed) {
    const std::string zeroed = tracker_core::agent_logs::testing::out_of_range_as_zero(line, *scanned);
    if (zeroed == line || dom.parse(simdjson::padded_string(zeroed)).error() != simdjson::SUCCESS) std::abort();
  }
  return 0;
}
