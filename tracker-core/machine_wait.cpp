#include "tracker-core/machine_wait.h"

#include <algorithm>

#include "tracker-core/checked.h"

namespace tracker_core {

std::optional<std::string> MachineWaitJudge::judge(const platform::Sample& sample,
                                                   const platform::MachineSigns& signs) {
  if (sample.locked_or_screen_off) {
    reset();
    return std::nullopt;
  }
  if (!signs.front_tool) {
    wait_.reset();
    busy_before_ = false;
    return std::nullopt;
  }
  const std::string& front = *signs.front_tool;
  if (sample.input && !sample.input->person.seconds.empty()) {
    last_used_ = LastUsed{front, sample.input->person.seconds.back()};
  }

  const bool busy_now = std::ranges::find(signs.busy_tools, front) != signs.busy_tools.end();
  // The tool may pause between jobs for one reading without ending the wait.
  const bool either = busy_before_ || busy_now;
  busy_before_ = busy_now;

  const bool waiting_on_front = wait_ == front;
  bool wait = false;
  if (last_used_ && last_used_->tool == front) {
    const bool fresh = checked::sat_sub(sample.now_ms, last_used_->at) <= kStartWithinMs;
    wait = either && (fresh || waiting_on_front);
  } else {
    wait = either && waiting_on_front;
  }
  if (wait) {
    wait_ = front;
  } else {
    wait_.reset();
  }
  return wait_;
}

}  // namespace tracker_core
