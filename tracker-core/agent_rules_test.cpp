#include "tracker-core/agent_rules.h"

#include <gtest/gtest.h>

namespace tracker_core {
namespace {

using agent_rules::agent_of_on;

TEST(AgentRules, CompiledInDocument) {
  const auto& rules = agent_rules::agent_rules();
  std::vector<std::string> ids;
  for (const auto& r : rules) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude_code", "codex", "copilot_cli", "gemini_cli", "opencode", "cline",
                                           "roo_code", "kilo_code", "kilo_cli", "qwen_code", "kimi_cli", "pi",
                                           "grok_build", "goose", "kiro_cli", "cursor_agent", "droid", "aider",
                                           "antigravity_agent"}));
  const AgentRule& claude = rules.at(0);
  EXPECT_TRUE(claude.children);
  EXPECT_FALSE(claude.log_only);
  EXPECT_EQ(claude.history, (std::vector<std::string>{"%CLAUDE_CONFIG_DIR%\\projects", "~\\.claude\\projects"}));
  EXPECT_EQ(claude.history_on(Os::Mac), (std::vector<std::string>{"%CLAUDE_CONFIG_DIR%/projects", "~/.claude/projects"}));
  EXPECT_EQ(claude.programs.at(0).not_in.at(0), "\\anthropicclaude\\");

  for (const auto& r : rules) {
    if (!r.log_only) continue;
    EXPECT_TRUE(r.programs.empty() && r.history.empty() && r.mac == MacRule{} && !r.children) << r.id;
  }
  const AgentRule& antigravity = rules.back();
  EXPECT_FALSE(antigravity.children);
  EXPECT_EQ(antigravity.history.size(), 6u);
  EXPECT_EQ(antigravity.mac.history.size(), 6u);
  EXPECT_EQ(antigravity.programs.size(), 4u);
}

TEST(AgentRules, AgentOfOnMac) {
  const struct {
    const char* path;
    const char* id;  // null: no agent
  } cases[] = {
      {"/usr/local/bin/claude", "claude_code"},
      {"claude", "claude_code"},
      {"/Users/a/bin/CLAUDE", "claude_code"},
      {"/Applications/Claude.app/Contents/MacOS/claude", nullptr},
      // A rule without a name test: the folder alone decides.
      {"/Users/a/.local/share/claude/versions/2.0.14", "claude_code"},
      {"/Users/a/.local/share/Claude/Versions/anything-at-all", "claude_code"},
      {"/opt/homebrew/bin/codex", "codex"},
      {"/Applications/Codex.app/Contents/Resources/codex", "codex"},
      {"/Applications/Codex.app/Contents/MacOS/codex", nullptr},
      {"/usr/local/bin/codex-aarch64-apple-darwin", "codex"},
      {"/usr/local/bin/copilot", "copilot_cli"},
      {"/Applications/Copilot.app/Contents/MacOS/copilot", nullptr},
      {"/usr/local/bin/gemini", nullptr},
      {"/usr/local/bin/opencode-darwin-arm64", "opencode"},
      {"/usr/local/bin/goosed", "goose"},
      {"/Applications/Goose.app/Contents/MacOS/goose", nullptr},
      {"/usr/local/bin/node", nullptr},
      {"/Users/a/.local/share/cursor-agent/versions/1/node", "cursor_agent"},
      {"/opt/homebrew/bin/python3.12", nullptr},
      {"/Users/a/.local/pipx/venvs/aider-chat/bin/python3.12", "aider"},
      {"/Applications/Antigravity.app/Contents/Resources/app/extensions/antigravity/bin/language_server_macos_arm",
       "antigravity_agent"},
      {"/usr/local/bin/language_server", nullptr},
      {"/usr/local/bin/claude.exe", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const AgentRule* rule = agent_of_on(Os::Mac, c.path);
    if (c.id) {
      ASSERT_NE(rule, nullptr) << c.path;
      EXPECT_EQ(rule->id, c.id) << c.path;
    } else {
      EXPECT_EQ(rule, nullptr) << c.path << " gave " << rule->id;
    }
  }
  EXPECT_EQ(agent_of_on(Os::Mac, std::nullopt), nullptr);
}

TEST(AgentRules, AgentOfOnWindows) {
  const struct {
    const char* path;
    const char* id;
  } cases[] = {
      {"C:\\Users\\a\\.local\\bin\\claude.exe", "claude_code"},
      {"C:\\Users\\a\\.local\\bin\\CLAUDE.EXE", "claude_code"},
      {"C:\\Program Files\\WindowsApps\\Claude_1.0.0_x64\\claude.exe", nullptr},
      {"C:\\Users\\a\\AppData\\Local\\AnthropicClaude\\app-1\\claude.exe", nullptr},
      {"C:\\Users\\a\\AppData\\Local\\Programs\\Claude\\claude.exe", nullptr},
      {"C:\\tools\\codex-x86_64-pc-windows-msvc.exe", "codex"},
      // The prefix needs ".exe" on Windows.
      {"C:\\tools\\codex-x86_64-pc-windows-msvc", nullptr},
      {"C:\\Program Files\\WindowsApps\\OpenAI.Codex_1.0\\app\\resources\\codex.exe", "codex"},
      {"C:\\Program Files\\WindowsApps\\OpenAI.Codex_1.0\\app\\codex.exe", nullptr},
      {"C:\\npm\\codex.exe", "codex"},
      {"C:\\npm\\copilot.exe", "copilot_cli"},
      {"C:\\Program Files\\WindowsApps\\GitHub.Copilot\\copilot.exe", nullptr},
      {"C:\\x\\cursor-agent\\node.exe", "cursor_agent"},
      {"C:\\Program Files\\nodejs\\node.exe", nullptr},
      {"C:\\Users\\a\\AppData\\Local\\Programs\\Antigravity\\bin\\language_server_windows_x64.exe",
       "antigravity_agent"},
      {"C:\\other\\language_server_windows_x64.exe", nullptr},
      {"C:\\tools\\agy.exe", "antigravity_agent"},
      {"C:\\tools\\goose.exe", "goose"},
      {"C:\\tools\\goosed.exe", nullptr},
      // Mac names and the folder-only rule do not apply on Windows.
      {"/usr/local/bin/claude", nullptr},
      {"C:\\Users\\a\\.local\\share\\claude\\versions\\2.0.exe", nullptr},
  };
  for (const auto& c : cases) {
    const AgentRule* rule = agent_of_on(Os::Windows, c.path);
    if (c.id) {
      ASSERT_NE(rule, nullptr) << c.path;
      EXPECT_EQ(rule->id, c.id) << c.path;
    } else {
      EXPECT_EQ(rule, nullptr) << c.path << " gave " << rule->id;
    }
  }
}

TEST(AgentRules, IgnoresChildOn) {
  const AgentRule* codex = agent_of_on(Os::Mac, "/opt/homebrew/bin/codex");
  ASSERT_NE(codex, nullptr);
  EXPECT_TRUE(codex->ignores_child_on(Os::Mac, "codex"));
  EXPECT_FALSE(codex->ignores_child_on(Os::Mac, "codex.exe"));
  EXPECT_FALSE(codex->ignores_child_on(Os::Mac, "node"));
  EXPECT_TRUE(codex->ignores_child_on(Os::Windows, "codex.exe"));
  EXPECT_FALSE(codex->ignores_child_on(Os::Windows, "codex"));
  const AgentRule* claude = agent_of_on(Os::Mac, "/usr/local/bin/claude");
  ASSERT_NE(claude, nullptr);
  EXPECT_FALSE(claude->ignores_child_on(Os::Mac, "claude"));
  EXPECT_FALSE(claude->ignores_child_on(Os::Windows, "claude.exe"));
}

TEST(AgentRules, AgentName) {
  EXPECT_EQ(agent_rules::agent_name("kilo_cli"), "Kilo Code");
  EXPECT_EQ(agent_rules::agent_name("kilo_code"), "Kilo Code");
  EXPECT_EQ(agent_rules::agent_name("cursor_agent"), "Cursor Agent CLI");
  EXPECT_EQ(agent_rules::agent_name("Claude Code"), std::nullopt);
  EXPECT_EQ(agent_rules::agent_name(""), std::nullopt);
}

TEST(AgentRules, DocumentsThatDoNotReadGiveNoRules) {
  const char* cases[] = {
      "",
      "{",
      "[]",
      R"({"about":"no agents"})",
      R"({"agents":{}})",
      R"({"agents":[{"id":"a","name":"A"}]})",
      R"({"agents":[{"id":"a","name":"A","programs":[{"file":"a","file":"b"}]}]})",
      R"({"agents":[{"id":"a","name":"A","programs":[{"in":"x"}]}]})",
      R"({"agents":[{"id":"a","name":"A","programs":[],"mac":[]}]})",
      R"({"agents":[{"id":"a","name":"A","programs":[]}],"agents":[]})",
  };
  for (const char* text : cases) EXPECT_TRUE(agent_rules::parse(text).empty()) << text;

  const auto rules = agent_rules::parse(R"({"about":"x","agents":[{"id":"a","name":"A","programs":[],"later":1}]})");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].id, "a");
}

}  // namespace
}  // namespace tracker_core
