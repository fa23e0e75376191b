#include "tracker-core/agent_judge.h"

#include <algorithm>
#include <limits>

namespace tracker_core {
namespace {

// now - then for then <= now, exact over the whole 64-bit range.
std::uint64_t elapsed(std::int64_t now, std::int64_t then) {
  return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then);
}

}  // namespace

std::vector<std::string> AgentJudge::update(std::int64_t now, const std::vector<platform::AgentSignal>& signals) {
  std::erase_if(stretches_, [&](const auto& entry) {
    return std::ranges::none_of(signals, [&](const platform::AgentSignal& s) { return s.id == entry.first; });
  });

  std::vector<std::string> working;
  for (const platform::AgentSignal& signal : signals) {
    if (!signal.running) {
      // A stopped program ends the stretch, whatever its folders do.
      stretches_.erase(signal.id);
      continue;
    }
    Stretch& s = stretches_[signal.id];
    if (signal.progress) {
      s.progress_moments.push_back(now);
      s.last_progress = now;
      s.last_sign = now;
    }
    std::erase_if(s.progress_moments,
                  [now](std::int64_t m) { return m > now || elapsed(now, m) > std::uint64_t{START_WINDOW_MS}; });
    if (!s.working) {
      if (s.progress_moments.size() < 2) continue;
      s.working = true;
    }
    if (signal.child && s.last_progress &&
        (*s.last_progress > now || elapsed(now, *s.last_progress) <= std::uint64_t{CHILD_AFTER_PROGRESS_MS})) {
      s.last_sign = now;
    }
    // No sign, or one from the future, counts as older than any limit.
    const std::uint64_t age = s.last_sign && *s.last_sign <= now ? elapsed(now, *s.last_sign)
                                                                  : std::numeric_limits<std::uint64_t>::max();
    if (age > std::uint64_t{KEEP_MS}) {
      s = Stretch{};
    } else if (age <= std::uint64_t{REPORT_MS}) {
      working.push_back(signal.id);
    }
  }
  return working;
}

}  // namespace tracker_core
