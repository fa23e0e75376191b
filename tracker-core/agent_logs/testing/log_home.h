#pragma once
// A temporary home folder for tests that run the agent-log watcher on real
// log files. It lies under QUORVANE_TEST_TMP (else the system's temporary
// folder), is named after the running test and is removed afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace tracker_core::agent_logs::testing {

class LogHome {
 public:
  LogHome() {
    const char* base = std::getenv("QUORVANE_TEST_TMP");
    const std::filesystem::path root = base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = root / ("log-home-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    path_ = std::filesystem::canonical(path_);
  }
  ~LogHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  LogHome(const LogHome&) = delete;
  LogHome& operator=(const LogHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Appends text to a file given relative to the home, making its folders.
  void append(const std::filesystem::path& relative, std::string_view text) const {
    const std::filesystem::path p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::app) << text;
  }
  void make_folder(const std::filesystem::path& relative) const {
    std::filesystem::create_directories(path_ / relative);
  }

  // An environment with nothing set: only the home folder decides.
  static std::optional<std::string> no_env(std::string_view) { return std::nullopt; }

 private:
  std::filesystem::path path_;
};

}  // namespace tracker_core::agent_logs::testing
