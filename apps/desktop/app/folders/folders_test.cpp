#include "apps/desktop/app/folders/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tracker-core/testing/temp_folder.h"

#include "tracker-core/testing/scoped_env.h"

namespace quorvane_lib::folders {
namespace {

using Env = tracker_core::testing::ScopedEnv;

TEST(Folders, FollowTheXdgVariablesWithTheirDefaultsUnderHome) {
  struct Case {
    const char* data;
    const char* cache;
    const char* runtime;
    std::string data_folder;
    std::string cache_folder;
    std::string instance_folder;
  } cases[] = {
      {"/d", "/c", "/r", "/d/com.quorvane.desktop", "/c/com.quorvane.desktop", "/r/com.quorvane.desktop"},
      {nullptr, nullptr, nullptr, "/home/a/.local/share/com.quorvane.desktop", "/home/a/.cache/com.quorvane.desktop",
       "/s/com.quorvane.desktop"},
      // Relative and empty values are not XDG folders.
      {"rel", "", "rel", "/home/a/.local/share/com.quorvane.desktop", "/home/a/.cache/com.quorvane.desktop",
       "/s/com.quorvane.desktop"},
  };
  for (const Case& c : cases) {
    Env env;
    env.set("HOME", "/home/a");
    env.set("XDG_STATE_HOME", "/s");
    env.set("XDG_DATA_HOME", c.data);
    env.set("XDG_CACHE_HOME", c.cache);
    env.set("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(data_folder(), c.data_folder);
    EXPECT_EQ(cache_folder(), c.cache_folder);
    EXPECT_EQ(instance_folder(), c.instance_folder);
    EXPECT_EQ(log_folder(), "/s/com.quorvane.desktop/logs");
  }
}

std::uint32_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Folders, AreMadeTheUsersAloneWithWhatAnEarlierRunLeftInThem) {
  namespace fs = std::filesystem;
  tracker_core::testing::TempFolder dir;
  const fs::path home = dir.path() / "home";
  Env env;
  env.set("HOME", home.c_str());
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) env.set(name, nullptr);
  // What a version without private folders left: open folders, open files.
  const fs::path webview = data_folder() / "webview" / "storage";
  fs::create_directories(webview);
  for (const fs::path& open : {data_folder(), data_folder() / "webview", webview})
    fs::permissions(open, fs::perms(0755), fs::perm_options::replace);
  std::ofstream(webview / "local.sqlite") << "x";
  fs::permissions(webview / "local.sqlite", fs::perms(0644), fs::perm_options::replace);
  fs::permissions(home, fs::perms(0755), fs::perm_options::replace);

  EXPECT_EQ(make_private(), std::vector<std::string>{});
  for (const fs::path& folder : {data_folder(), data_folder() / "webview", webview, cache_folder(), state_folder()})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(mode_of(webview / "local.sqlite"), 0600u);
  EXPECT_EQ(mode_of(home), 0755u) << "the home folder is not the program's";
}

TEST(Folders, WhatCannotBeMadePrivateIsTold) {
  tracker_core::testing::TempFolder dir;
  Env env;
  env.set("HOME", dir.path().c_str());
  for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) env.set(name, nullptr);
  // A file where the cache folder's parent should be.
  dir.write("cache", "x");
  env.set("XDG_CACHE_HOME", (dir.path() / "cache").c_str());
  const auto problems = make_private();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems.front(), "Couldn't make " + cache_folder().string() + " private: Not a directory");
  EXPECT_EQ(mode_of(data_folder()), 0700u) << "the other folders are still made";
}

}  // namespace
}  // namespace quorvane_lib::folders
