#pragma once
// Which stretches of time the person was at the machine. Input seconds mark
// presence; a short gap between two of them counts as present too, so a
// person reading between key presses is not split into bits of absence.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace tracker_core {

// [start, end) in epoch ms.
struct TimeRange {
  std::int64_t start = 0;
  std::int64_t end = 0;

  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

class Presence {
 public:
  // Longest gap, from the end of one input second to the start of the next,
  // that still counts as present.
  static constexpr std::int64_t BRIDGE_MS = 30'000;
  // How far back seen seconds are kept, behind the last present second.
  static constexpr std::int64_t KEEP_MS = 120'000;

  // Takes input seconds in any order; returns the ranges that became present,
  // sorted and merged. A second given before adds nothing.
  std::vector<TimeRange> input(std::span<const std::int64_t> seconds);

  // The instant up to which presence can no longer change: the last whole
  // second before now (and not past limit), held back at the end of the last
  // present second while later input could still bridge the gap after it.
  std::int64_t decided_until(std::int64_t now, std::optional<std::int64_t> limit) const;

  std::optional<std::int64_t> last_present() const { return last_present_; }
  const std::set<std::int64_t>& seen() const { return seen_; }
  void reset() { *this = Presence{}; }

 private:
  std::optional<std::int64_t> last_present_;
  std::set<std::int64_t> seen_;
};

}  // namespace tracker_core
