#include "tracker-core/agents.h"

#include <algorithm>

#include "tracker-core/checked.h"
#include "tracker-core/clock.h"

namespace tracker_core::agents {
namespace {

bool in_pause(const PauseMinute& m) {
  return (m.state == State::Idle || m.state == State::Inactive) && !m.meeting;
}

bool follows(const PauseMinute& prev, const PauseMinute& next) {
  const auto want = checked::add<std::int64_t>(prev.minute_ms, minute::MINUTE_MS);
  return want && next.minute_ms == *want;
}

// The end (exclusive) of the pause run that starts at i.
std::size_t run_end(std::span<const PauseMinute> minutes, std::size_t i) {
  std::size_t j = i + 1;
  while (j < minutes.size() && in_pause(minutes[j]) && follows(minutes[j - 1], minutes[j])) ++j;
  return j;
}

// A neighbour that keeps active agent work going on the same project.
bool continues(const PauseMinute& m, const PauseMinute& neighbour) {
  return neighbour.project == m.project && neighbour.state != State::OnBreak;
}

}  // namespace

std::vector<AgentTime> agent_time_with_seconds(std::span<const PauseMinute> minutes, std::uint32_t limit,
                                               std::uint32_t budget, SecondsCredit credit) {
  std::vector<AgentTime> out(minutes.size());
  const std::uint64_t budget_s = std::uint64_t{budget} * 60;
  std::uint64_t used = 0;

  std::size_t i = 0;
  while (i < minutes.size()) {
    if (in_pause(minutes[i])) {
      const std::size_t end = run_end(minutes, i);
      if (minutes[i].agent) {
        std::uint32_t count = 0;
        bool leading = true;
        for (std::size_t k = i; k < end; ++k) {
          if (!minutes[k].agent) {
            leading = false;  // the agent work was interrupted; this minute stays none
            continue;
          }
          if (leading && count < limit && budget_s - used >= 60) {
            out[k] = AgentTime::counted();
            ++count;
            used += 60;
          } else {
            out[k] = AgentTime::not_counted();
          }
        }
      }
      i = end;
      continue;
    }

    const PauseMinute& m = minutes[i];
    const bool credited = credit == SecondsCredit::On && limit > 0 && m.state == State::Active && m.agent &&
                          m.seconds <= 59 && !m.meeting && i > 0 && i + 1 < minutes.size() &&
                          continues(m, minutes[i - 1]) && follows(minutes[i - 1], m) && continues(m, minutes[i + 1]) &&
                          follows(m, minutes[i + 1]) && budget_s > used;
    if (credited) {
      const std::uint64_t n = std::min<std::uint64_t>(60 - m.seconds, budget_s - used);
      out[i] = AgentTime::credit(static_cast<std::uint8_t>(n));
      used += n;
    }
    ++i;
  }
  return out;
}

std::vector<bool> machine_time(std::span<const PauseMinute> minutes, std::span<const AgentTime> times,
                               std::uint32_t limit, std::uint32_t budget) {
  std::vector<bool> out(minutes.size(), false);
  const std::uint64_t budget_s = std::uint64_t{budget} * 60;
  std::uint64_t used = 0;

  std::size_t i = 0;
  while (i < minutes.size()) {
    if (!in_pause(minutes[i])) {
      ++i;
      continue;
    }
    const std::size_t end = run_end(minutes, i);
    std::uint32_t count = 0;
    for (std::size_t k = i; k < end && minutes[k].machine; ++k) {
      const bool agent_counted = k < times.size() && times[k].kind == AgentTime::Kind::Counted;
      if (agent_counted) {
        ++count;  // already work, but it uses the run's limit
      } else if (count < limit && budget_s - used >= 60) {
        out[k] = true;
        ++count;
        used += 60;
      }
    }
    i = end;
  }
  return out;
}

}  // namespace tracker_core::agents
