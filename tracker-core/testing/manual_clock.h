#pragma once
// A clock that moves only when told to, for tests and benchmarks.

#include <atomic>
#include <cstdint>

#include "tracker-core/clock.h"

namespace tracker_core {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t wall_ms = 0, std::int64_t mono_ns = 0) : wall_(wall_ms), mono_(mono_ns) {}
  std::int64_t wall_ms() const override { return wall_.load(); }
  std::int64_t mono_ns() const override { return mono_.load(); }
  void set_wall_ms(std::int64_t ms) { wall_.store(ms); }
  // Moves both clocks forward together.
  void advance_ms(std::int64_t ms) {
    wall_.fetch_add(ms);
    mono_.fetch_add(ms * 1'000'000);
  }

 private:
  std::atomic<std::int64_t> wall_;
  std::atomic<std::int64_t> mono_;
};

}  // namespace tracker_core
