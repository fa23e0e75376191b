#include "apps/desktop/app/startup/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace quorvane_lib::folders {
namespace {

// Sets variables for one case and puts the old values back.
class Env {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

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
