#include "tracker-macos/paths.h"

#include <gtest/gtest.h>

#include <map>

namespace tracker_macos::paths {
namespace {

struct Case {
  std::string entry;
  std::optional<std::string> home;
  std::optional<std::string> expected;
};

TEST(HistoryFolderTest, ExpandsHomeAndVariables) {
  const std::map<std::string, std::string, std::less<>> env{
      {"CLAUDE_CONFIG_DIR", "/Users/ann/claude"}, {"CODEX_HOME", "/Users/ann/cx/"}, {"EMPTY", ""}};
  const EnvLookup lookup = [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  const std::vector<Case> cases{
      {"", "/Users/ann", ""},
      {"%CLAUDE_CONFIG_DIR%/projects", "/Users/ann", "/Users/ann/claude/projects"},
      {"%CLAUDE_CONFIG_DIR%//projects", std::nullopt, "/Users/ann/claude/projects"},
      {"%CLAUDE_CONFIG_DIR%", std::nullopt, "/Users/ann/claude"},
      {"%CODEX_HOME%/sessions", std::nullopt, "/Users/ann/cx/sessions"},
      {"%CODEX_UNSET%/sessions", "/Users/ann", std::nullopt},
      {"%EMPTY%/sessions", "/Users/ann", std::nullopt},
      {"%CLAUDE_CONFIG_DIR/projects", "/Users/ann", std::nullopt},  // no closing mark
      {"%%/x", "/Users/ann", std::nullopt},                         // the empty name is unset
      {"~/.codex/sessions", "/Users/ann", "/Users/ann/.codex/sessions"},
      {"~//.codex///sessions", "/Users/ann/", "/Users/ann/.codex///sessions"},
      {"~", "/Users/ann", "/Users/ann"},
      {"~/.codex/sessions", std::nullopt, std::nullopt},
      {"~/.codex/sessions", "", std::nullopt},
      {"/var/agents/log", std::nullopt, "/var/agents/log"},
      {"relative/~x", "/Users/ann", "relative/~x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(history_folder(c.entry, c.home, lookup), c.expected)
        << "entry " << c.entry << " home " << c.home.value_or("(none)");
  }
}

TEST(SamePathTest, ComparesComponents) {
  EXPECT_TRUE(same_path("/Users/ann/.codex/sessions", "/Users/ann//.codex/sessions/"));
  EXPECT_TRUE(same_path("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a/bc"));
  EXPECT_FALSE(same_path("/a/b", "/a/B"));
}

}  // namespace
}  // namespace tracker_macos::paths
