#pragma once
// Watches the agents' history folders: a changed folder is a sign that its
// agent made progress.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tracker-macos/mac_system.h"

namespace tracker_macos::mac_impl::history {

struct Folder {
  std::string path;
  std::string agent;  // the rule's id
  // Set by the stream's callback on a system thread, swapped back by the
  // tracker thread; shared so that it outlives whichever lets go last.
  std::shared_ptr<std::atomic<bool>> changed;
  std::unique_ptr<Handle> stream;  // none until the folder exists and is watched
};

class HistoryWatch {
 public:
  // Missing folders are looked for again at most this often.
  static constexpr std::int64_t SET_UP_EVERY_S = 59;
  static constexpr std::chrono::milliseconds LATENCY{1000};

  explicit HistoryWatch(MacSystem& system) : system_(system) {}

  // Switching on lists the folders afresh from the rules and the environment;
  // switching off stops every stream.
  void watch(bool on);
  bool watching() const { return on_; }
  // The agents whose folders changed since the last call, sorted, each once.
  std::set<std::string> changed();

  const std::vector<Folder>& folders() const { return folders_; }

 private:
  void set_up();

  MacSystem& system_;
  bool on_ = false;
  std::optional<std::int64_t> last_set_up_ns_;
  std::vector<Folder> folders_;
};

}  // namespace tracker_macos::mac_impl::history
