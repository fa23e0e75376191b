#include "tracker-core/children.h"

#include "tracker-core/checked.h"

namespace tracker_core {

std::map<std::string, ChildSigns> ChildWatch::update(std::int64_t now, std::span<const Started> children) {
  using checked::sat_mul;
  using checked::sat_sub;
  const std::int64_t dt = last_ ? sat_sub(now, *last_) : 0;
  const bool fresh = last_ && dt >= 1 && dt <= kFreshMs;

  std::map<std::string, ChildSigns> signs;
  std::map<std::pair<std::uint32_t, std::int64_t>, std::uint64_t> cpu;
  for (const Started& c : children) {
    const auto key = std::pair{c.pid, c.started_ms};
    if (fresh) {
      ChildSigns& s = signs[c.agent];
      if (auto before = cpu_.find(key); before != cpu_.end()) {
        const std::uint64_t used = sat_sub(c.cpu_ms, before->second);
        // At least 5 % of one core since the previous update.
        const bool working = sat_mul<std::uint64_t>(used, 1000) >= static_cast<std::uint64_t>(dt) * 50;
        if (sat_sub(now, c.started_ms) <= kRecentMs && working) s.busy = true;
      } else if (sat_sub(c.started_ms, c.agent_started_ms) > kAgentStartupMs) {
        s.started = true;
      }
    }
    cpu[key] = c.cpu_ms;
  }
  cpu_ = std::move(cpu);
  last_ = now;
  return signs;
}

}  // namespace tracker_core
