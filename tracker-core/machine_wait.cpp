#include "tracker-core/machine_wait.h"

#include <algorithm>

namespace tracker_core {

std::optional<std::string> MachineWaitJudge::judge(const platform::Sample& sample,
                                                   const platform::MachineSigns& signs) {
  const std::optional<std::string>& front = signs.front_tool;
  const bool busy = front && std::ranges::find(signs.busy_tools, *front) != signs.busy_tools.end();
  if (!wait_.judge(sample, front, busy)) return std::nullopt;
  return front;
}

}  // namespace tracker_core
