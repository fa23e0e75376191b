#include "tracker-core/presence.h"

#include <algorithm>

#include "tracker-core/checked.h"
#include "tracker-core/clock.h"

namespace tracker_core {
namespace {

using checked::sat_add;
using checked::sat_sub;

// b - (a + 1000): the gap between the end of second a and the instant b.
std::int64_t gap_after(std::int64_t a, std::int64_t b) { return sat_sub(b, sat_add<std::int64_t>(a, 1000)); }

}  // namespace

std::vector<TimeRange> Presence::input(std::span<const std::int64_t> seconds) {
  std::vector<TimeRange> noted;
  for (const std::int64_t b : seconds) {
    auto [it, inserted] = seen_.insert(b);
    if (!inserted) continue;
    const std::int64_t b_end = sat_add<std::int64_t>(b, 1000);
    noted.push_back({b, b_end});
    if (it != seen_.begin()) {
      const std::int64_t g = *std::prev(it);
      if (gap_after(g, b) <= BRIDGE_MS) noted.push_back({sat_add<std::int64_t>(g, 1000), b});
    }
    if (auto next = std::next(it); next != seen_.end()) {
      const std::int64_t f = *next;
      if (gap_after(b, f) <= BRIDGE_MS) noted.push_back({b_end, f});
    }
    last_present_ = last_present_ ? std::max(*last_present_, b) : b;
  }
  if (last_present_) seen_.erase(seen_.begin(), seen_.lower_bound(sat_sub(*last_present_, KEEP_MS)));

  std::erase_if(noted, [](const TimeRange& r) { return r.start >= r.end; });
  std::stable_sort(noted.begin(), noted.end(), [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
  std::vector<TimeRange> merged;
  for (const TimeRange& r : noted) {
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::int64_t Presence::decided_until(std::int64_t now, std::optional<std::int64_t> limit) const {
  std::int64_t until = sat_sub<std::int64_t>(second_start_ms(now), 1000);
  if (limit) until = std::min(until, second_start_ms(*limit));
  if (seen_.empty()) return until;
  const auto at_or_after = seen_.lower_bound(until);
  if (at_or_after == seen_.begin()) return until;
  const std::int64_t e = *std::prev(at_or_after);
  const bool bridgeable = gap_after(e, until) <= BRIDGE_MS;
  const bool bridged = at_or_after != seen_.end() && gap_after(e, *at_or_after) <= BRIDGE_MS;
  // The gap after e may still be bridged by later input: its end is not final.
  if (bridgeable && !bridged) return sat_add<std::int64_t>(e, 1000);
  return until;
}

}  // namespace tracker_core
