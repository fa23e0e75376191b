#pragma once
// A temporary home folder for tests that run the agent-log watcher on real
// log files: the core's temporary folder with helpers for writing logs.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::agent_logs::testing {

class LogHome {
 public:
  const std::filesystem::path& path() const { return folder_.path(); }

  // Appends text to a file given relative to the home, making its folders.
  void append(const std::filesystem::path& relative, std::string_view text) const {
    const std::filesystem::path p = path() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::app) << text;
  }
  void make_folder(const std::filesystem::path& relative) const {
    std::filesystem::create_directories(path() / relative);
  }

  // An environment with nothing set: only the home folder decides.
  static std::optional<std::string> no_env(std::string_view) { return std::nullopt; }

 private:
  tracker_core::testing::TempFolder folder_;
};

}  // namespace tracker_core::agent_logs::testing
