#include "apps/desktop/app/startup/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace quorvane_lib::folders
