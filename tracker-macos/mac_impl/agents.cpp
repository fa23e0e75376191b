#include "tracker-macos/mac_impl/agents.h"

#include <set>

#include "tracker-core/checked.h"
#include "tracker-core/unicode.h"

namespace tracker_macos::mac_impl::agents {
namespace {

struct Frontier {
  Pid pid = 0;
  std::uint64_t start = 0;
  const Host* host = nullptr;
};

}  // namespace

std::vector<Host> AgentWatch::hosts(MacSystem& system, std::span<const processes::Running> list) {
  std::vector<Host> out;
  std::set<Key> present;
  for (const processes::Running& p : list) {
    const Key key{p.pid, p.start};
    present.insert(key);
    auto it = hosts_.find(key);
    if (it == hosts_.end()) {
      const auto path = processes::path(system, p.pid);
      const tracker_core::AgentRule* rule =
          path ? tracker_core::agent_rules::agent_of_on(tracker_core::Os::Mac, *path) : nullptr;
      it = hosts_.emplace(key, rule).first;
    }
    if (it->second) out.push_back(Host{it->second, p.start, p.pid});
  }
  std::erase_if(hosts_, [&present](const auto& entry) { return !present.contains(entry.first); });
  return out;
}

std::vector<tracker_core::Started> started_by(MacSystem& system, const Timebase& timebase,
                                              std::span<const Host> hosts,
                                              std::span<const processes::Running> list) {
  using tracker_core::checked::clamp_int;
  std::vector<tracker_core::Started> out;
  std::set<Pid> seen;
  std::vector<Frontier> frontier;
  for (const Host& host : hosts) {
    seen.insert(host.pid);
    if (host.rule->children) frontier.push_back(Frontier{host.pid, host.start, &host});
  }
  for (int generation = 0; generation < GENERATIONS && !frontier.empty(); ++generation) {
    std::vector<Frontier> next;
    for (const Frontier& parent : frontier) {
      for (const processes::Running& p : list) {
        if (p.parent != parent.pid || p.start < parent.start) continue;
        if (!seen.insert(p.pid).second) continue;
        // An unreadable path is never a reason to ignore a child.
        if (const auto name = processes::file_name(system, p.pid)) {
          if (parent.host->rule->ignores_child_on(tracker_core::Os::Mac, tracker_core::unicode::lower(*name))) continue;
        }
        const auto cpu = processes::cpu_ms(system, timebase, p.pid);
        if (!cpu) continue;
        out.push_back(tracker_core::Started{parent.host->rule->id, clamp_int<std::int64_t>(p.start), *cpu,
                                            clamp_int<std::int64_t>(parent.host->start),
                                            clamp_int<std::uint32_t>(p.pid)});
        next.push_back(Frontier{p.pid, p.start, parent.host});
      }
    }
    frontier = std::move(next);
  }
  return out;
}

}  // namespace tracker_macos::mac_impl::agents
