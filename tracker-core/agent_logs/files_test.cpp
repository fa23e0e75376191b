#include "tracker-core/agent_logs/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <utility>

#include "tracker-core/agent_logs/formats.h"
#include "tracker-core/agent_logs/line_record.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::agent_logs::files {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

EnvLookup lookup(Vars vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

using Texts = std::vector<std::string>;

// ---- Roots (no file system needed) ----

TEST(LogRoots, PerFormatWithNothingSet) {
  const fs::path home = "/h";
  const auto env = lookup({});
  EXPECT_EQ(texts(log_roots(LogFormat::ClaudeCode, home, env)),
            (Texts{"/h/.claude/projects", "/h/.config/claude/projects"}));
  EXPECT_EQ(texts(log_roots(LogFormat::Codex, home, env)), (Texts{"/h/.codex/sessions"}));
  EXPECT_EQ(texts(log_roots(LogFormat::GeminiCli, home, env)), (Texts{"/h/.gemini/tmp"}));
  EXPECT_EQ(texts(log_roots(LogFormat::CopilotCli, home, env)), (Texts{"/h/.copilot/session-state"}));
  EXPECT_EQ(texts(log_roots(LogFormat::Opencode, home, env)), (Texts{"/h/.local/share/opencode"}));
  EXPECT_EQ(texts(log_roots(LogFormat::KiloCli, home, env)),
            (Texts{"/h/.local/share/kilo", "/h/AppData/Roaming/kilo"}));
  EXPECT_EQ(texts(log_roots(LogFormat::QwenCode, home, env)), (Texts{"/h/.qwen/projects", "/h/.qwen/tmp"}));
  const std::string runtime = "kimi-desktop/daimon-share/daimon/runtime/kimi-code/home/sessions";
  EXPECT_EQ(texts(log_roots(LogFormat::KimiCli, home, env)),
            (Texts{"/h/.kimi/sessions", "/h/.kimi-code/sessions", "/h/AppData/Roaming/" + runtime,
                   "/h/Library/Application Support/" + runtime}));
  EXPECT_EQ(texts(log_roots(LogFormat::Pi, home, env)),
            (Texts{"/h/.pi/agent/sessions", "/h/.omp/agent/sessions", "/h/.omo/agent/sessions",
                   "/h/.senpi/agent/sessions"}));
  EXPECT_EQ(texts(log_roots(LogFormat::GrokBuild, home, env)), (Texts{"/h/.grok/sessions"}));

  const auto cline = texts(log_roots(LogFormat::Cline, home, env));
  ASSERT_EQ(cline.size(), 3u * 11 + 2 + 2);
  EXPECT_EQ(cline[0], "/h/AppData/Roaming/Code/User/globalStorage/saoudrizwan.claude-dev/tasks");
  EXPECT_EQ(cline[10], "/h/AppData/Roaming/CodeBuddy/User/globalStorage/saoudrizwan.claude-dev/tasks");
  EXPECT_EQ(cline[11], "/h/Library/Application Support/Code/User/globalStorage/saoudrizwan.claude-dev/tasks");
  EXPECT_EQ(cline[22], "/h/.config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks");
  EXPECT_EQ(cline[33], "/h/.vscode-server/data/User/globalStorage/saoudrizwan.claude-dev/tasks");
  EXPECT_EQ(cline[34], "/h/.vscode-server-insiders/data/User/globalStorage/saoudrizwan.claude-dev/tasks");
  EXPECT_EQ(cline[35], "/h/.cline/data/tasks");
  EXPECT_EQ(cline[36], "/h/.cline/data/sessions");
  const auto roo = texts(log_roots(LogFormat::RooCode, home, env));
  ASSERT_EQ(roo.size(), 3u * 11 + 2);
  EXPECT_EQ(roo[1], "/h/AppData/Roaming/Code - Insiders/User/globalStorage/rooveterinaryinc.roo-cline/tasks");
  EXPECT_EQ(texts(log_roots(LogFormat::KiloCode, home, env)).back(),
            "/h/.vscode-server-insiders/data/User/globalStorage/kilocode.kilo-code/tasks");
}

TEST(LogRoots, EnvironmentVariables) {
  const fs::path home = "/h";
  struct Case {
    LogFormat format;
    Vars vars;
    Texts want;
    const char* why;
  } cases[] = {
      {LogFormat::Codex, {{"CODEX_HOME", "/a , /b/sessions,, "}}, {"/a/sessions", "/b/sessions", "/h/.codex/sessions"},
       "comma list; sessions added only where missing"},
      {LogFormat::Codex, {{"CODEX_HOME", " , "}}, {"/h/.codex/sessions"}, "a list of blanks"},
      {LogFormat::Codex, {{"CODEX_HOME", "/h/.codex/"}}, {"/h/.codex/sessions"}, "a duplicate is removed"},
      {LogFormat::ClaudeCode, {{"CLAUDE_CONFIG_DIR", "/c1,/c2/projects/"}, {"XDG_CONFIG_HOME", "/x"}},
       {"/c1/projects", "/c2/projects/", "/h/.claude/projects", "/x/claude/projects", "/h/.config/claude/projects"},
       "comma list and XDG_CONFIG_HOME"},
      {LogFormat::ClaudeCode, {{"XDG_CONFIG_HOME", " \t"}}, {"/h/.claude/projects", "/h/.config/claude/projects"},
       "a blank variable is unset"},
      {LogFormat::GeminiCli, {{"GEMINI_CLI_HOME", "/g"}}, {"/g/.gemini/tmp", "/h/.gemini/tmp"}, "gemini home"},
      {LogFormat::CopilotCli, {{"COPILOT_HOME", "/c/session-state"}},
       {"/c/session-state", "/h/.copilot/session-state"}, "already under session-state"},
      {LogFormat::CopilotCli, {{"COPILOT_HOME", "/c"}}, {"/c/session-state", "/h/.copilot/session-state"},
       "copilot home"},
      {LogFormat::Opencode, {{"XDG_DATA_HOME", "rel/share"}}, {"/h/.local/share/opencode"},
       "a relative XDG_DATA_HOME is ignored"},
      {LogFormat::KiloCli, {{"XDG_DATA_HOME", "/d"}, {"APPDATA", "/ap"}}, {"/d/kilo", "/h/.local/share/kilo", "/ap/kilo"},
       "absolute XDG_DATA_HOME and APPDATA"},
      {LogFormat::QwenCode, {{"QWEN_HOME", "/q"}, {"QWEN_RUNTIME_DIR", "/r"}},
       {"/q/projects", "/q/tmp", "/r/projects", "/r/tmp", "/h/.qwen/projects", "/h/.qwen/tmp"}, "qwen bases"},
      {LogFormat::Pi, {{"PI_CODING_AGENT_DIR", "~/pi-agent"}, {"PI_CODING_AGENT_SESSION_DIR", "/ps"}},
       {"/h/pi-agent/sessions", "/ps", "/h/.pi/agent/sessions", "/h/.omp/agent/sessions", "/h/.omo/agent/sessions",
        "/h/.senpi/agent/sessions"},
       "a tilde stands for the home folder"},
      {LogFormat::Pi, {{"PI_CODING_AGENT_DIR", "~\\//x"}}, {"/h/x/sessions", "/h/.pi/agent/sessions",
       "/h/.omp/agent/sessions", "/h/.omo/agent/sessions", "/h/.senpi/agent/sessions"}, "separators after the tilde"},
      {LogFormat::GrokBuild, {{"GROK_HOME", "/g"}}, {"/g/sessions"}, "grok home"},
      {LogFormat::KimiCli, {{"KIMI_SHARE_DIR", "/s"}, {"KIMI_CODE_HOME", "/k"}, {"APPDATA", "/ap"}},
       {"/s/sessions", "/k/sessions", "/ap/kimi-desktop/daimon-share/daimon/runtime/kimi-code/home/sessions",
        "/h/Library/Application Support/kimi-desktop/daimon-share/daimon/runtime/kimi-code/home/sessions"},
       "kimi variables"},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(log_roots(c.format, home, lookup(c.vars))), c.want) << c.why;
}

TEST(LogRoots, ClineDataFolders) {
  const fs::path home = "/h";
  auto tail = [&](Vars vars) {
    auto all = texts(log_roots(LogFormat::Cline, home, lookup(std::move(vars))));
    return Texts(all.begin() + 35, all.end());
  };
  EXPECT_EQ(tail({{"CLINE_DIR", "/cd"}}), (Texts{"/cd/data/tasks", "/cd/data/sessions"}));
  EXPECT_EQ(tail({{"CLINE_DIR", "/cd"}, {"CLINE_DATA_DIR", "/dd"}, {"CLINE_SESSION_DATA_DIR", "/sd"}}),
            (Texts{"/dd/tasks", "/sd", "/dd/sessions"}));
  auto first = texts(log_roots(LogFormat::Cline, home, lookup({{"APPDATA", "/ap"}, {"XDG_CONFIG_HOME", "/x"}})));
  EXPECT_EQ(first[0], "/ap/Code/User/globalStorage/saoudrizwan.claude-dev/tasks");
  EXPECT_EQ(first[22], "/x/Code/User/globalStorage/saoudrizwan.claude-dev/tasks");
}

TEST(LogRoots, SamePath) {
  EXPECT_TRUE(same_path("/a/b/", "/a//b"));
  EXPECT_TRUE(same_path("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a/B"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
}

// ---- A temporary home ----

class TempHome : public ::testing::Test {
 protected:
  fs::path write(const fs::path& rel, std::string_view content) { return folder_.write(rel, content); }
  void append(const fs::path& p, std::string_view content) { std::ofstream(p, std::ios::binary | std::ios::app) << content; }
  fs::path dir(const fs::path& rel) {
    fs::create_directories(home_ / rel);
    return home_ / rel;
  }

  // Names, types, sizes and change times of everything under the home.
  std::vector<std::string> snapshot() const { return folder_.snapshot(); }

  tracker_core::testing::TempFolder folder_;
  fs::path home_ = folder_.path();
};

using ExistingRoots = TempHome;

TEST_F(ExistingRoots, CanonicalOnceAndOnlyFolders) {
  dir(".claude/projects");
  fs::create_directory_symlink(home_ / ".claude", home_ / "linked");
  write("file-config/projects", "not a folder");
  const auto env =
      lookup({{"CLAUDE_CONFIG_DIR", (home_ / "linked").string() + "," + (home_ / "missing").string() + "," +
                                        (home_ / "file-config").string()}});
  EXPECT_EQ(existing_roots(LogFormat::ClaudeCode, home_, env), (std::vector<fs::path>{home_ / ".claude/projects"}));
  EXPECT_TRUE(existing_roots(LogFormat::Codex, home_, env).empty());
}

using DesktopRoots = TempHome;

TEST_F(DesktopRoots, FindsClaudeFoldersWithinDepth) {
  const fs::path base = "Library/Application Support/Claude";
  dir(base / "claude-code-sessions/acct/s1/.claude/projects");
  dir(base / "local-agent-mode-sessions/1/2/3/4/5/6/.claude/projects");
  dir(base / "local-agent-mode-sessions/a/b/c/d/e/f/g/.claude/projects");  // one level too deep
  dir(base / "claude-code-sessions/noproj/.claude/other");
  dir(base / "claude-code-sessions/.claude/projects/inner/.claude/projects");  // not descended
  dir("elsewhere/.claude/projects");
  fs::create_directory_symlink(home_ / "elsewhere", home_ / base / "claude-code-sessions/link");
  dir("roaming/Claude/claude-code-sessions/x/.claude/projects");

  auto found = desktop_roots(home_, lookup({{"APPDATA", (home_ / "roaming").string()}}));
  std::sort(found.begin(), found.end());
  std::vector<fs::path> want = {
      home_ / base / "claude-code-sessions/.claude/projects",
      home_ / base / "claude-code-sessions/acct/s1/.claude/projects",
      home_ / base / "local-agent-mode-sessions/1/2/3/4/5/6/.claude/projects",
      home_ / "roaming/Claude/claude-code-sessions/x/.claude/projects",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found, want);
}

TEST_F(DesktopRoots, SharedBudget) {
  const fs::path base = "Library/Application Support/Claude";
  dir(base / "local-agent-mode-sessions/x/.claude/projects");
  for (int i = 0; i < 1998; ++i) dir(base / "claude-code-sessions" / std::to_string(i));
  EXPECT_EQ(desktop_roots(home_, lookup({})).size(), 1u) << "1998 + x + .claude uses the budget exactly";
  dir(base / "claude-code-sessions/1998");
  EXPECT_TRUE(desktop_roots(home_, lookup({})).empty()) << "the budget runs out before .claude";
}

// ---- Listing ----

using Listing = TempHome;

TEST_F(Listing, WalksWithoutFollowingLinks) {
  const fs::path root = dir("root");
  write("root/top.jsonl", "x");                             // n = 1
  write("root/p/a.jsonl", "abc");                           // n = 2
  write("root/p/s/subagents/agent-1.jsonl", "12345");       // n = 4
  write("root/p/s/subagents/deeper/x.jsonl", "1");          // n = 5
  write("root/p/notes.txt", "x");
  write("outside/p/b.jsonl", "x");
  fs::create_directory_symlink(home_ / "outside/p", root / "linked");
  fs::create_symlink(home_ / "outside/p/b.jsonl", root / "p/link.jsonl");
  ASSERT_EQ(::mkfifo((root / "p/fifo.jsonl").c_str(), 0600), 0);

  const std::vector<fs::path> roots = {root, home_ / "missing"};
  auto listed = list_log_files(LogFormat::ClaudeCode, roots);
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(listed, (std::vector<ListedFile>{{root / "p/a.jsonl", 3}, {root / "p/s/subagents/agent-1.jsonl", 5}}));
}

TEST_F(Listing, ReadsSizesOnlyOfFilesTheTailFollows) {
  const fs::path root = dir("root");
  const fs::path followed = write("root/p/followed.jsonl", "12345\n");
  write("root/p/new.jsonl", "123\n");
  Tail tail;
  ASSERT_TRUE(tail.new_lines(followed));
  const std::vector<fs::path> roots = {root};
  auto listed = list_log_files(LogFormat::ClaudeCode, roots, &tail);
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(listed, (std::vector<ListedFile>{{followed, 6}, {root / "p/new.jsonl", std::nullopt}}))
      << "a new file is read from its start, which tells its size";
}

TEST_F(Listing, DepthPerFormat) {
  const fs::path root = dir("share");
  write("share/opencode.db", "db");
  write("share/sub/opencode.db", "db");
  EXPECT_EQ(list_log_files(LogFormat::Opencode, std::vector<fs::path>{root}),
            (std::vector<ListedFile>{{root / "opencode.db", 2}}));
  write("tasks/t1/ui_messages.json", "[]");
  write("tasks/t1/sub/ui_messages.json", "[]");
  EXPECT_EQ(list_log_files(LogFormat::Cline, std::vector<fs::path>{home_ / "tasks"}),
            (std::vector<ListedFile>{{home_ / "tasks/t1/ui_messages.json", 2}}));
}

TEST(IsLogFile, Table) {
  struct Case {
    LogFormat format;
    const char* path;
    bool want;
  } cases[] = {
      {LogFormat::ClaudeCode, "proj/s.jsonl", true},
      {LogFormat::ClaudeCode, "s.jsonl", false},
      {LogFormat::ClaudeCode, "proj/s/subagents/a.JSONL", true},
      {LogFormat::ClaudeCode, "a/b/c/d/e.jsonl", false},
      {LogFormat::Codex, "2025/01/02/rollout-x.jsonl", true},
      {LogFormat::Codex, "2025/01/02/other.jsonl", false},
      {LogFormat::Codex, "2025/01/rollout-x.jsonl", false},
      {LogFormat::GeminiCli, "hash/CHATS/session-1.jsonl", true},
      {LogFormat::GeminiCli, "hash/chats/sub/x.jsonl", true},
      {LogFormat::GeminiCli, "hash/logs/x.jsonl", false},
      {LogFormat::QwenCode, "p/chats/x.jsonl", true},
      {LogFormat::CopilotCli, "s1/EVENTS.JSONL", true},
      {LogFormat::CopilotCli, "s1/x/events.jsonl", false},
      {LogFormat::KimiCli, "a/b/wire.jsonl", true},
      {LogFormat::KimiCli, "a/b/c/d/wire.jsonl", true},
      {LogFormat::KimiCli, "a/wire.jsonl", false},
      {LogFormat::Pi, "x.jsonl", true},
      {LogFormat::Pi, "p/subagent-artifacts/x.jsonl", false},
      {LogFormat::GrokBuild, "a/b/updates.jsonl", true},
      {LogFormat::GrokBuild, "a/updates.jsonl", false},
      {LogFormat::Cline, "t1/ui_messages.json", true},
      {LogFormat::Cline, "_t1/ui_messages.json", false},
      {LogFormat::Cline, "t1/t1.messages.json", true},
      {LogFormat::Cline, "t1/t2.messages.json", false},
      {LogFormat::RooCode, "t1/t1.messages.json", false},
      {LogFormat::KiloCode, "T1/UI_Messages.json", true},
      {LogFormat::Opencode, "opencode.db", true},
      {LogFormat::Opencode, "opencode-abc.db", true},
      {LogFormat::Opencode, "OpenCode-v1.2_x-y.db", true},
      {LogFormat::Opencode, "opencode-.db", true},
      {LogFormat::Opencode, "opencodex.db", false},
      {LogFormat::Opencode, "opencode-a b.db", false},
      {LogFormat::Opencode, "sub/opencode.db", false},
      {LogFormat::Opencode, "kilo.db", false},
      {LogFormat::KiloCli, "kilo-1.db", true},
      {LogFormat::KiloCli, "kilo.db-wal", false},
      {LogFormat::KiloCli, "\xE2\x84\xAAilo.db", true},  // KELVIN SIGN lower-cases to "k"
  };
  for (const auto& c : cases) EXPECT_EQ(is_log_file(c.format, c.path), c.want) << to_text(c.format) << " " << c.path;
}

TEST(SessionOf, Table) {
  struct Case {
    LogFormat format;
    const char* path;
    SessionKey want;
  } cases[] = {
      {LogFormat::ClaudeCode, "/r/p/s1.jsonl", {"/r/p/s1.jsonl", false}},
      {LogFormat::ClaudeCode, "/r/p/s1/subagents/agent-a.jsonl", {"/r/p/s1.jsonl", true}},
      {LogFormat::ClaudeCode, "/r/p/s1/Subagents/agent-a.jsonl", {"/r/p/s1/Subagents/agent-a.jsonl", false}},
      {LogFormat::GeminiCli, "/r/h/chats/session-2025-01-02T10-00-abcdef123456.jsonl", {"/r/h/chats/abcdef12", false}},
      {LogFormat::GeminiCli, "/r/h/chats/plain.jsonl", {"/r/h/chats/plain", false}},
      {LogFormat::GeminiCli, "/r/h/chats/x-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.jsonl",
       {"/r/h/chats/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false}},
      {LogFormat::GeminiCli, "/r/h/chats/sub-agent-long-name/x.jsonl", {"/r/h/chats/sub-agen", true}},
      {LogFormat::Codex, "/r/2025/01/02/rollout-\xFF.jsonl", {"/r/2025/01/02/rollout-\xEF\xBF\xBD.jsonl", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(session_of(c.format, c.path), c.want) << c.path;
}

// ---- Lines ----

TEST(SplitLines, PiecesAndPending) {
  Following f;
  EXPECT_TRUE(split_lines(f, "{\"a\":").empty());
  EXPECT_EQ(f.pending, "{\"a\":");
  EXPECT_EQ(split_lines(f, "1}\r\n\n\nsecond\r\r\nthi"), (std::vector<std::string>{"{\"a\":1}", "second"}));
  EXPECT_EQ(f.pending, "thi");
  EXPECT_EQ(split_lines(f, "rd\n\r\n"), (std::vector<std::string>{"third"})) << "a lone CR line is empty";
  EXPECT_EQ(split_lines(f, "bad \xFF\xFE end\n"), (std::vector<std::string>{"bad \xEF\xBF\xBD\xEF\xBF\xBD end"}));
  EXPECT_TRUE(f.pending.empty());
}

TEST(SplitLines, LinesParseInPlace) {
  Following f;
  auto lines = split_lines(f, "{\"type\":\"x\"}\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GE(lines[0].capacity() - lines[0].size(), LINE_PADDING);
  EXPECT_TRUE(line_parser().parse(lines[0]));
}

TEST(SplitLines, LineLimit) {
  const std::string chunk(MAX_READ_BYTES, 'a');
  Following f;
  // Exactly the limit arrives in pieces and is kept.
  for (std::size_t i = 0; i < MAX_LINE_BYTES / chunk.size(); ++i) EXPECT_TRUE(split_lines(f, chunk).empty());
  auto lines = split_lines(f, "\nnext\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), MAX_LINE_BYTES);
  EXPECT_EQ(lines[1], "next");

  // One byte more and the whole line is dropped, however it ends.
  for (std::size_t i = 0; i < MAX_LINE_BYTES / chunk.size(); ++i) split_lines(f, chunk);
  EXPECT_TRUE(split_lines(f, "b").empty());
  EXPECT_TRUE(f.overflow);
  EXPECT_TRUE(f.pending.empty());
  EXPECT_TRUE(split_lines(f, chunk).empty()) << "still skipping";
  EXPECT_EQ(split_lines(f, "tail of the long line\nafter\n"), (std::vector<std::string>{"after"}));
  EXPECT_FALSE(f.overflow);
}

using TailTest = TempHome;

TEST_F(TailTest, PartialLinesAndStartAtEnd) {
  const fs::path old_file = write("old.jsonl", "before start\n");
  const fs::path new_file = home_ / "new.jsonl";
  Tail tail;
  tail.start_at_end(std::vector<ListedFile>{{old_file, fs::file_size(old_file)}});
  EXPECT_EQ(tail.new_lines(old_file).value(), (std::vector<std::string>{}));
  append(old_file, "one\r\ntw");
  EXPECT_EQ(tail.new_lines(old_file).value(), (std::vector<std::string>{"one"}));
  EXPECT_EQ(tail.new_lines(old_file).value(), (std::vector<std::string>{}));
  append(old_file, "o\n\n");
  EXPECT_EQ(tail.new_lines(old_file).value(), (std::vector<std::string>{"two"}));

  EXPECT_FALSE(tail.new_lines(new_file)) << "missing";
  write("new.jsonl", "first\n");
  EXPECT_EQ(tail.new_lines(new_file).value(), (std::vector<std::string>{"first"})) << "read from its start";
}

TEST_F(TailTest, TruncationIsFollowedFromTheNewSize) {
  const fs::path p = write("t.jsonl", "aaaa\nbbbb\npartial");
  Tail tail;
  EXPECT_EQ(tail.new_lines(p).value().size(), 2u);
  write("t.jsonl", "cc\n");
  EXPECT_TRUE(tail.new_lines(p).value().empty());
  EXPECT_EQ(tail.find(p)->position, 3u);
  EXPECT_TRUE(tail.find(p)->pending.empty());
  append(p, "dd\n");
  EXPECT_EQ(tail.new_lines(p).value(), (std::vector<std::string>{"dd"}));
}

TEST_F(TailTest, LargeBurstOverSeveralReads) {
  const fs::path p = write("big.jsonl", "");
  Tail tail;
  ASSERT_TRUE(tail.new_lines(p));
  std::string burst;
  const std::string line(1023, 'x');
  const std::size_t count = (std::size_t{20} << 20) / 1024;
  for (std::size_t i = 0; i < count; ++i) burst += line + "\n";
  append(p, burst);

  std::size_t got = 0, reads = 0;
  std::uint64_t before = 0;
  std::vector<bool> behind;  // after each read, short of the size found
  while (true) {
    auto lines = tail.new_lines(p);
    ASSERT_TRUE(lines);
    const std::uint64_t after = tail.find(p)->position;
    behind.push_back(after < tail.find(p)->opened_size);
    ASSERT_LE(after - before, MAX_READ_BYTES);
    before = after;
    if (lines->empty()) break;
    for (const auto& l : *lines) ASSERT_EQ(l, line);
    got += lines->size();
    ++reads;
  }
  EXPECT_EQ(got, count);
  EXPECT_EQ(reads, 3u);
  EXPECT_EQ(behind, (std::vector<bool>{true, true, false, false}));
}

// A file cut back to where a bounded read stopped is no longer behind, or a
// reader waiting to catch up would wait forever.
TEST_F(TailTest, NotBehindOnceCutBackToWhereAReadStopped) {
  const fs::path p = write("cut.jsonl", "");
  Tail tail;
  ASSERT_TRUE(tail.new_lines(p));
  const std::string line = std::string(1023, 'x') + "\n";
  std::string text;
  while (text.size() <= MAX_READ_BYTES) text += line;
  append(p, text);
  ASSERT_TRUE(tail.new_lines(p));
  const std::uint64_t stopped = tail.find(p)->position;
  ASSERT_LT(stopped, tail.find(p)->opened_size);
  fs::resize_file(p, stopped);
  ASSERT_TRUE(tail.new_lines(p));
  EXPECT_EQ(tail.find(p)->position, stopped);
  EXPECT_EQ(tail.find(p)->opened_size, stopped);
}

TEST_F(TailTest, LongLineAcrossAReadIsReadWholeByTheNext) {
  const std::string small(1023, 's');
  const std::string longer(3 << 20, 'l');
  std::string text;
  for (int i = 0; i < 6656; ++i) text += small + "\n";  // 6.5 MiB
  const std::uint64_t long_starts = text.size();
  text += longer + "\nlast\n";
  const fs::path p = write("long.jsonl", text);

  Tail tail;
  auto first = tail.new_lines(p);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 6656u);
  EXPECT_EQ(tail.find(p)->position, long_starts) << "the line cut by the read is left for the next";
  EXPECT_TRUE(tail.find(p)->pending.empty());
  EXPECT_EQ(tail.new_lines(p).value(), (std::vector<std::string>{longer, "last"}));

  // At the end of the file an unfinished line is kept as it is: nothing is
  // read again while the writer has not finished it.
  append(p, longer);
  EXPECT_TRUE(tail.new_lines(p).value().empty());
  EXPECT_EQ(tail.find(p)->position, fs::file_size(p));
  append(p, "\n");
  EXPECT_EQ(tail.new_lines(p).value(), (std::vector<std::string>{longer}));
}

TEST_F(TailTest, RefusesLinksAndFifosWithoutBlocking) {
  const fs::path target = write("target.jsonl", "secret\n");
  const fs::path link = home_ / "link.jsonl";
  fs::create_symlink(target, link);
  const fs::path fifo = home_ / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  Tail tail;
  auto r = tail.new_lines(link);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), ELOOP);
  EXPECT_FALSE(tail.new_lines(fifo)) << "returns at once: no writer is needed";
  EXPECT_FALSE(tail.new_lines(home_)) << "a folder";
}

TEST_F(TailTest, FileSwappedForALinkKeepsItsPosition) {
  const fs::path p = write("s.jsonl", "one\n");
  const fs::path other = write("other.jsonl", "one\ntwo\nthree\n");
  Tail tail;
  ASSERT_EQ(tail.new_lines(p).value().size(), 1u);
  fs::remove(p);
  fs::create_symlink(other, p);
  EXPECT_FALSE(tail.new_lines(p));
  EXPECT_EQ(tail.find(p)->position, 4u);
}

TEST_F(TailTest, AFollowedFileIsOpenedOnlyWhenItsSizeChanged) {
  const fs::path p = write("s.jsonl", "one\n");
  Tail tail;
  ASSERT_EQ(tail.new_lines(p).value().size(), 1u);
  // Swapped for a FIFO of the same name: a size that says nothing new is
  // trusted without opening it; a status read by name refuses it.
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  EXPECT_EQ(tail.new_lines(p, 4).value(), (std::vector<std::string>{}));
  auto r = tail.new_lines(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), EINVAL);
  fs::remove(p);
  write("s.jsonl", "one\ntwo\n");
  EXPECT_EQ(tail.new_lines(p, 8).value(), (std::vector<std::string>{"two"}));
  EXPECT_EQ(tail.find(p)->position, 8u);
}

// The watcher reads a file while the listing holds its folder open, by its
// name there, into a state of its own, through the one buffer every file
// shares.
TEST_F(TailTest, ReadsByNameInTheListedFolder) {
  const std::string long_text = std::string(READ_PIECE_BYTES + 100, 'a') + "\nshort tail\n";
  write("root/1-long/events.jsonl", long_text);
  write("root/2-short/events.jsonl", "b\r\nunfinished");
  write("root/3-empty/events.jsonl", "");
  const std::vector<fs::path> roots = {home_ / "root"};

  Tail tail;
  std::map<std::string, Following> states;
  std::map<std::string, std::vector<std::string>> lines;
  std::vector<std::string> found;
  walk(roots, 5, format_row(LogFormat::CopilotCli).is_log_file, [&](const Found& f) {
    found.emplace_back(f.path);
    const auto name = fs::path(f.path).parent_path().filename().string();
    auto& got = lines[name];
    ASSERT_TRUE(tail.read_new_lines(states[name], Since::Start, Place{f.folder, f.entry.name}, std::nullopt,
                                    [&](PaddedLine line) { got.emplace_back(line.text); }));
  });
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Texts{(home_ / "root/1-long/events.jsonl").string(), (home_ / "root/2-short/events.jsonl").string(),
                          (home_ / "root/3-empty/events.jsonl").string()}));
  EXPECT_EQ(lines["1-long"], (Texts{long_text.substr(0, READ_PIECE_BYTES + 100), "short tail"}));
  EXPECT_EQ(lines["2-short"], (Texts{"b"})) << "nothing left over from the longer file before it";
  EXPECT_TRUE(lines["3-empty"].empty());
  EXPECT_EQ(states["1-long"].position, long_text.size());
  EXPECT_EQ(states["2-short"].pending, "unfinished");
  EXPECT_EQ(states["2-short"].opened_size, 13u);
  EXPECT_EQ(tail.size(), 0u) << "the states are the caller's";
}

// Between the listing's sight of a file and its read, the file may change:
// the read takes whatever the name holds then, and refuses what is not a
// regular file without blocking, keeping the state's position.
TEST_F(TailTest, AFileChangedBetweenListingAndReading) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    Since since;
    int error;  // 0: read
    Texts lines;
    std::uint64_t position;
    SeenAs seen = SeenAs::Unknown;
  };
  const fs::path other = write("other.jsonl", "o1\no2\n");
  const std::vector<Case> cases = {
      {"grown", [&](const fs::path& p) { append(p, "two\n"); }, Since::Start, 0, {"one", "two"}, 8},
      {"replaced", [&](const fs::path& p) { fs::remove(p); write(fs::relative(p, home_), "new\n"); }, Since::Start, 0,
       {"new"}, 4},
      {"cut back", [&](const fs::path& p) { fs::resize_file(p, 2); }, Since::LastRead, 0, {}, 2},
      {"removed", [&](const fs::path& p) { fs::remove(p); }, Since::Start, ENOENT, {}, 0},
      {"a link", [&](const fs::path& p) { fs::remove(p); fs::create_symlink(other, p); }, Since::Start, ELOOP, {}, 0},
      {"a folder", [&](const fs::path& p) { fs::remove(p); fs::create_directory(p); }, Since::Start, EISDIR, {}, 0},
      {"a FIFO", [&](const fs::path& p) { fs::remove(p); ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, Since::Start,
       EINVAL, {}, 0},
      // Trusting the listing's word that it is a regular file, the read
      // learns the size by reading to the end; what is not a file fails.
      {"grown, seen as a file", [&](const fs::path& p) { append(p, "two\n"); }, Since::Start, 0, {"one", "two"}, 8,
       SeenAs::File},
      {"cut back, seen as a file", [&](const fs::path& p) { fs::resize_file(p, 2); }, Since::LastRead, 0, {}, 2,
       SeenAs::File},
      {"a link, seen as a file", [&](const fs::path& p) { fs::remove(p); fs::create_symlink(other, p); }, Since::Start,
       ELOOP, {}, 0, SeenAs::File},
      {"a folder, seen as a file", [&](const fs::path& p) { fs::remove(p); fs::create_directory(p); }, Since::Start,
       EISDIR, {}, 0, SeenAs::File},
      {"a FIFO, seen as a file", [&](const fs::path& p) { fs::remove(p); ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       Since::Start, EINVAL, {}, 0, SeenAs::File},
      {"emptied, seen as a file", [&](const fs::path& p) { fs::resize_file(p, 0); }, Since::Start, 0, {}, 0,
       SeenAs::File},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir("cases/" + c.name);
    write(fs::relative(root / "s/events.jsonl", home_), "one\n");
    const std::vector<fs::path> roots = {root};
    Tail tail;
    // A followed state has read the file's first line already.
    Following state;
    if (c.since == Since::LastRead) state = Following{4, {}, false, 4};
    Texts got;
    int error = 0;
    bool done = false;
    walk(roots, 5, format_row(LogFormat::CopilotCli).is_log_file, [&](const Found& f) {
      // A name made anew may be listed again after the one changed.
      if (std::exchange(done, true)) return;
      c.change(fs::path(f.path));
      const auto read = tail.read_new_lines(state, c.since, Place{f.folder, f.entry.name, c.seen}, std::nullopt,
                                            [&](PaddedLine line) { got.emplace_back(line.text); });
      if (!read) error = read.error().value();
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(state.position, c.position);
    if (!c.error) {
      EXPECT_EQ(state.opened_size, c.position);
    }
  }
}

TEST_F(TailTest, NothingInTheFoldersChanges) {
  write(".claude/projects/p/s.jsonl", "{\"type\":\"user\"}\npartial");
  write(".codex/sessions/2025/01/02/rollout-1.jsonl", "x\n");
  dir(".config/Claude/claude-code-sessions/a/.claude/projects");
  const auto before = snapshot();

  const auto env = lookup({});
  Tail tail;
  for (const FormatRow& row : format_rows()) {
    const auto roots = existing_roots(row.format, home_, env);
    for (const auto& f : list_log_files(row.format, roots)) ASSERT_TRUE(tail.new_lines(f.path));
  }
  EXPECT_EQ(desktop_roots(home_, env).size(), 1u);
  EXPECT_EQ(tail.size(), 2u);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace tracker_core::agent_logs::files
