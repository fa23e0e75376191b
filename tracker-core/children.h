#pragma once
// Turns the child programs that coding agents start into two signs per agent:
// a child was started (the agent is doing something), a child is busy.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace tracker_core {

// One child program of a coding agent, as the platform layer sees it.
struct Started {
  std::string agent;                  // the agent's rule id
  std::int64_t started_ms = 0;        // when the child started
  std::uint64_t cpu_ms = 0;           // its CPU time so far
  std::int64_t agent_started_ms = 0;  // when the agent's own process started
  std::uint32_t pid = 0;

  friend bool operator==(const Started&, const Started&) = default;
};

struct ChildSigns {
  bool started = false;  // a new child began well after the agent itself
  bool busy = false;     // a recent child used CPU since the last update

  friend bool operator==(const ChildSigns&, const ChildSigns&) = default;
};

class ChildWatch {
 public:
  // Children started this soon after their agent are its own start-up.
  static constexpr std::int64_t kAgentStartupMs = 29'999;
  // Children older than this no longer count as busy: servers left running.
  static constexpr std::int64_t kRecentMs = 1'200'000;
  // Updates further apart than this measure nothing.
  static constexpr std::int64_t kFreshMs = 10'000;

  // Signs per agent id; empty unless the previous update was 1 ms to 10 s ago.
  std::map<std::string, ChildSigns> update(std::int64_t now, std::span<const Started> children);

 private:
  std::optional<std::int64_t> last_;
  std::map<std::pair<std::uint32_t, std::int64_t>, std::uint64_t> cpu_;
};

}  // namespace tracker_core
