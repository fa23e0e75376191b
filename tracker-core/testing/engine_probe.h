#pragma once
// The tests' one way into the engine: the inner state no caller of the
// engine reads, and states that only ticks reach.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tracker-core/engine.h"

namespace tracker_core {

struct EngineProbe {
  static void ask(Engine& e, Away away) { e.away_question_ = away; }

  static const std::vector<TimeRange>& meetings(const Engine& e) { return e.meetings_; }
  static std::optional<std::int64_t> away_since(const Engine& e) { return e.away_since_; }
  static std::int64_t last_uncounted(const Engine& e) { return e.last_uncounted_; }
  static const std::map<std::int64_t, PauseSeen>& pauses(const Engine& e) { return e.pauses_; }
  static const MinuteBuilder& minutes(const Engine& e) { return e.minutes_; }
};

}  // namespace tracker_core
