#pragma once
// Whether the person is waiting on a busy works-alone tool (a render, an
// export, a long query) that they just gave work to.

#include <cstdint>
#include <optional>
#include <string>

#include "tracker-core/platform.h"

namespace tracker_core {

class MachineWaitJudge {
 public:
  // A wait can start only this soon after the person's last input in the tool.
  static constexpr std::int64_t kStartWithinMs = 60'000;

  // The id of the tool waited on, or none.
  std::optional<std::string> judge(const platform::Sample& sample, const platform::MachineSigns& signs);
  void reset() { *this = MachineWaitJudge{}; }

 private:
  struct LastUsed {
    std::string tool;
    std::int64_t at = 0;  // the person's last input second while it was in front
  };

  std::optional<LastUsed> last_used_;
  std::optional<std::string> wait_;
  bool busy_before_ = false;
};

}  // namespace tracker_core
