#pragma once
// Which coding agents are working, from each moment's signs of them.
//
// A stretch of work starts with the second progress sign within 30 s, is
// reported while its last sign is at most 15 s old and ends 90 s after the
// last sign; a child program started within 20 min of the last progress
// renews the sign. Held and called by the platform layer's thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tracker-core/platform.h"

namespace tracker_core {

class AgentJudge {
 public:
  static constexpr std::int64_t START_WINDOW_MS = 30'000;
  static constexpr std::int64_t REPORT_MS = 15'000;
  static constexpr std::int64_t KEEP_MS = 90'000;
  static constexpr std::int64_t CHILD_AFTER_PROGRESS_MS = 1'200'000;

  struct Stretch {
    std::optional<std::int64_t> last_progress;
    std::optional<std::int64_t> last_sign;
    std::vector<std::int64_t> progress_moments;
    bool working = false;

    friend bool operator==(const Stretch&, const Stretch&) = default;
  };

  // The ids, in signal order, of the agents judged working now.
  std::vector<std::string> update(std::int64_t now, const std::vector<platform::AgentSignal>& signals);

  const std::map<std::string, Stretch, std::less<>>& stretches() const { return stretches_; }

 private:
  std::map<std::string, Stretch, std::less<>> stretches_;
};

}  // namespace tracker_core
