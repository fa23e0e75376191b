#include "tracker-core/sticky_wait.h"

#include "tracker-core/checked.h"

namespace tracker_core {

bool StickyWait::judge(const platform::Sample& sample, std::optional<std::string_view> front, bool busy) {
  if (sample.locked_or_screen_off) {
    reset();
    return false;
  }
  if (!front) {
    wait_.reset();
    busy_before_ = false;
    return false;
  }
  if (sample.input && !sample.input->person.seconds.empty()) {
    last_used_ = LastUsed{std::string(*front), sample.input->person.seconds.back()};
  }

  // It may pause for one reading (between two jobs, say) without ending the wait.
  const bool either = busy_before_ || busy;
  busy_before_ = busy;

  const bool waited_on = wait_ == *front;
  bool waiting = false;
  if (last_used_ && last_used_->front == *front) {
    const bool fresh = checked::sat_sub(sample.now_ms, last_used_->at_ms) <= START_WITHIN_MS;
    waiting = either && (fresh || waited_on);
  } else {
    waiting = either && waited_on;
  }
  if (waiting) {
    wait_ = std::string(*front);
  } else {
    wait_.reset();
  }
  return waiting;
}

}  // namespace tracker_core
