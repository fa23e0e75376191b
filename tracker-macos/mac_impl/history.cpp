#include "tracker-macos/mac_impl/history.h"

#include <algorithm>

#include "tracker-core/agent_rules.h"
#include "tracker-core/checked.h"
#include "tracker-macos/paths.h"

namespace tracker_macos::mac_impl::history {

void HistoryWatch::watch(bool on) {
  if (on == on_) return;
  on_ = on;
  folders_.clear();  // dropping a stream stops and releases it
  last_set_up_ns_.reset();
  if (!on) return;
  const auto home = system_.env("HOME");
  const paths::EnvLookup env = [this](std::string_view name) { return system_.env(name); };
  for (const tracker_core::AgentRule& rule : tracker_core::agent_rules::agent_rules()) {
    for (const std::string& entry : rule.history_on(tracker_core::Os::Mac)) {
      auto path = paths::history_folder(entry, home, env);
      if (!path) continue;
      const bool listed =
          std::ranges::any_of(folders_, [&path](const Folder& f) { return paths::same_path(f.path, *path); });
      if (!listed) folders_.push_back(Folder{std::move(*path), rule.id, nullptr, nullptr});
    }
  }
}

void HistoryWatch::set_up() {
  for (Folder& folder : folders_) {
    if (folder.stream || !system_.is_directory(folder.path)) continue;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto stream = system_.watch_folder(folder.path, LATENCY, [flag] { flag->store(true); });
    if (!stream) continue;  // tried again at the next pass
    folder.changed = std::move(flag);
    folder.stream = std::move(stream);
  }
}

std::set<std::string> HistoryWatch::changed() {
  std::set<std::string> out;
  if (!on_) return out;
  // Only folders watched before this call can have changes to report; a
  // stream made now starts from now.
  for (const Folder& folder : folders_) {
    if (folder.stream && folder.changed->exchange(false)) out.insert(folder.agent);
  }
  const std::int64_t now = system_.mono_ns();
  const bool due = !last_set_up_ns_ ||
                   tracker_core::checked::sat_sub(now, *last_set_up_ns_) / 1'000'000'000 > SET_UP_EVERY_S;
  if (due) {
    last_set_up_ns_ = now;
    set_up();
  }
  return out;
}

}  // namespace tracker_macos::mac_impl::history
