// The suite's last test: fails naming every process of this run of the
// suite that is still running once all its tests have ended, and kills
// them. A run's processes carry its mark (processes.h), the pid and start
// of the ctest that runs it, this program's parent: what else the machine
// runs, other runs of the suite among it, is not looked at.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tracker-core/testing/processes.h"

int main() {
  using namespace tracker_core::testing;
  const auto mark = mark_of(::getppid());
  if (!mark) {
    std::fprintf(stderr, "The run's process is gone\n");
    return 1;
  }
  const auto left = started_with(std::string(RUN_MARK) + "=" + *mark);
  if (left.empty()) return 0;
  std::fprintf(stderr, "Left running by the suite (now killed):\n%s", describe(left).c_str());
  kill_all(left);
  return 1;
}
