#include "tracker-macos/mac_impl/busy.h"

#include <algorithm>

#include "tracker-core/checked.h"
#include "tracker-core/works_alone.h"
#include "tracker-macos/mac_impl/processes.h"

namespace tracker_macos::mac_impl {

std::vector<std::string> BusyMeter::busy() {
  using tracker_core::checked::sat_mul;
  using tracker_core::checked::sat_sub;

  const std::int64_t now = system_.mono_ns();
  // 0 at the first reading, when there is nothing to compare with.
  const std::int64_t elapsed_ms = last_ns_ ? std::max<std::int64_t>(sat_sub(now, *last_ns_), 0) / 1'000'000 : 0;
  last_ns_ = now;

  std::vector<std::string> out;
  std::map<Key, std::uint64_t> seen;
  for (const processes::Running& p : processes::running(system_, processes::running_pids(system_))) {
    const auto name = processes::file_name(system_, p.pid);
    if (!name) continue;
    const auto tool = tracker_core::works_alone::works_alone_of(*name);
    if (!tool) continue;
    const auto cpu = processes::cpu_ms(system_, timebase_, p.pid);
    if (!cpu) continue;
    const Key key{p.pid, p.start};
    seen[key] = *cpu;

    const auto before = cpu_ms_.find(key);
    if (before == cpu_ms_.end() || elapsed_ms == 0) continue;
    const std::uint64_t used = sat_sub(*cpu, before->second);
    if (sat_mul<std::uint64_t>(used, 1000) >= sat_mul(static_cast<std::uint64_t>(elapsed_ms), BUSY_PER_MILLE) &&
        std::ranges::find(out, *tool) == out.end()) {
      out.emplace_back(*tool);
    }
  }
  cpu_ms_ = std::move(seen);
  return out;
}

}  // namespace tracker_macos::mac_impl
