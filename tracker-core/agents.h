#pragma once
// How much of a pause counts as work because the person was waiting on a
// coding agent or on a busy program.
//
// A pause run is a stretch of idle or inactive minutes outside time away,
// each exactly one minute after the one before. Of a run that begins while
// an agent (or a busy program) works, the leading minutes of that work count
// up to a limit per run and a budget per day.

#include <cstdint>
#include <span>
#include <vector>

#include "tracker-core/state.h"

namespace tracker_core {

// One recorded minute as the agent-time rules see it.
struct PauseMinute {
  std::int64_t minute_ms = 0;
  std::uint32_t seconds = 0;  // active seconds of an active minute, else 0
  std::uint32_t project = 0;  // equal keys mean the same project
  State state = State::Active;
  bool agent = false;    // a coding agent worked for the person
  bool machine = false;  // the person waited on a busy program
  bool meeting = false;  // inside time away or a meeting

  friend bool operator==(const PauseMinute&, const PauseMinute&) = default;
};

// The agent-time verdict of one minute.
struct AgentTime {
  enum class Kind : std::uint8_t {
    None = 0,        // not an agent minute of a pause that began with agent work
    Counted = 1,     // the whole minute counts as work with the agent
    NotCounted = 2,  // beyond the limit or budget, or after the agent work was interrupted
    Seconds = 3,     // `seconds` are added to this active minute
  };

  Kind kind = Kind::None;
  std::uint8_t seconds = 0;  // 1 to 60 for Seconds, else 0

  static AgentTime none() { return {}; }
  static AgentTime counted() { return {Kind::Counted, 0}; }
  static AgentTime not_counted() { return {Kind::NotCounted, 0}; }
  static AgentTime credit(std::uint8_t seconds) { return {Kind::Seconds, seconds}; }

  friend bool operator==(const AgentTime&, const AgentTime&) = default;
};

namespace agents {

// At most this much of a day's pauses counts as agent work, and apart from
// it as much again as machine work. The budget of both functions below.
inline constexpr std::uint32_t DAILY_BUDGET_MINUTES = 120;

// Whether short gaps in active agent work are filled up to a whole minute.
enum class SecondsCredit : std::uint8_t { Off, On };

// One verdict per minute, in list order. limit: minutes per pause run;
// budget: minutes per day (the list is one day).
std::vector<AgentTime> agent_time_with_seconds(std::span<const PauseMinute> minutes, std::uint32_t limit,
                                               std::uint32_t budget, SecondsCredit credit);

// One flag per minute: the minute counts as machine work. times are the
// agent verdicts of the same minutes; a minute the agent rules counted is not
// machine work again but still uses the run's limit. The budget is separate
// from the agent budget.
std::vector<bool> machine_time(std::span<const PauseMinute> minutes, std::span<const AgentTime> times,
                               std::uint32_t limit, std::uint32_t budget);

}  // namespace agents
}  // namespace tracker_core
