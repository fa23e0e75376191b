#pragma once
// Whether the person is waiting on a busy works-alone tool (a render, an
// export, a long query) that they just gave work to.

#include <optional>
#include <string>

#include "tracker-core/platform.h"
#include "tracker-core/sticky_wait.h"

namespace tracker_core {

class MachineWaitJudge {
 public:
  // The id of the tool waited on, or none.
  std::optional<std::string> judge(const platform::Sample& sample, const platform::MachineSigns& signs);
  void reset() { wait_.reset(); }

 private:
  StickyWait wait_;
};

}  // namespace tracker_core
