#include "tracker-core/agent_logs/watch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <limits>

#include "tracker-core/clock.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::agent_logs {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t Q = BUCKET_MS;
constexpr std::int64_t S = 1000;
// A quarter hour's start, and some time into it.
constexpr std::int64_t B0 = 1'748'772'000'000;  // 2025-06-01T10:00:00Z
constexpr std::int64_t T0 = B0 + 120 * S;

Tokens tok(std::uint64_t in, std::uint64_t out = 0) { return Tokens{in, out, 0, 0, 0, 0}; }

Usage use(Tokens t, std::optional<std::string> key = std::nullopt, std::optional<std::string> id = std::nullopt,
          std::optional<std::string> model = "m") {
  return Usage{std::move(model), std::move(key), std::move(id), t};
}

LineFacts with(std::vector<Usage> usages) {
  LineFacts f;
  f.usages = std::move(usages);
  return f;
}

TokenSum sum(std::int64_t bucket, Tokens t, std::string model = "m", std::string agent = "claude_code",
             std::uint32_t limits = 0) {
  return TokenSum{bucket, std::move(agent), std::move(model), t, limits};
}

// ---- Counter ----

struct Add {
  LogFormat format = LogFormat::ClaudeCode;
  std::int64_t time = T0;
  LineFacts facts;
  Chain chain = Chain::Main;
};

Add add(LineFacts f, Chain chain = Chain::Main, std::int64_t time = T0, LogFormat format = LogFormat::ClaudeCode) {
  return Add{format, time, std::move(f), chain};
}

struct CounterCase {
  std::string name;
  std::vector<Add> adds;
  std::vector<TokenSum> want;
};

std::vector<CounterCase> counter_cases() {
  const std::uint64_t cap = USAGE_COUNT_MAX;
  LineFacts limit_no_model;
  limit_no_model.limit = true;
  LineFacts limit_m1 = limit_no_model;
  limit_m1.model = "m1";
  limit_m1.usages = {use(tok(1), std::nullopt, std::nullopt, "m1")};
  return {
      {"SameKeySameCountsOnce", {add(with({use(tok(10, 5), "k")})), add(with({use(tok(10, 5), "k")}))}, {sum(B0, tok(10, 5))}},
      {"LargerRepeatAddsTheDifference",
       {add(with({use(tok(10, 5), "k")})), add(with({use(tok(12, 5), "k")}))},
       {sum(B0, tok(12, 5))}},
      {"SmallerRepeatAddsNothingAndKeepsTheLarger",
       {add(with({use(tok(10, 5), "k")})), add(with({use(tok(3, 9), "k")})), add(with({use(tok(10, 9), "k")}))},
       {sum(B0, tok(10, 9))}},
      {"KeysArePerFormat",
       {add(with({use(tok(10), "k")})), add(with({use(tok(10), "k")}), Chain::Main, T0, LogFormat::Codex)},
       {sum(B0, tok(10)), sum(B0, tok(10), "m", "codex")}},
      {"WithoutKeyEveryLineCounts", {add(with({use(tok(10))})), add(with({use(tok(10))}))}, {sum(B0, tok(20))}},
      {"OverTheCapIgnoredWhole", {add(with({use(tok(cap + 1, 7)), use(tok(cap, 1))}))}, {sum(B0, tok(cap, 1))}},
      {"OverTheCapLeavesTheKeyAlone",
       {add(with({use(tok(cap + 1), "k")})), add(with({use(tok(5), "k")}))},
       {sum(B0, tok(5))}},
      {"EmptyModelAndZeroUsage",
       {add(with({use(tok(0), std::nullopt, std::nullopt, std::nullopt), use(tok(4), std::nullopt, std::nullopt, std::nullopt)}))},
       {sum(B0, tok(4), "")}},
      {"LimitWithoutModel", {add(limit_no_model), add(limit_no_model)}, {sum(B0, tok(0), "", "claude_code", 2)}},
      {"LimitUnderTheLineModel", {add(limit_m1)}, {sum(B0, tok(1), "m1", "claude_code", 1)}},

      // ---- Quarter hours ----
      {"LastMillisecondOfTheQuarter", {add(with({use(tok(1))}), Chain::Main, B0 + Q - 1)}, {sum(B0, tok(1))}},
      {"FirstMillisecondOfTheNext", {add(with({use(tok(1))}), Chain::Main, B0 + Q)}, {sum(B0 + Q, tok(1))}},
      {"NegativeTimeGoesToTheQuarterBelow", {add(with({use(tok(1))}), Chain::Main, -1)}, {sum(-Q, tok(1))}},
      {"NegativeQuarterStart", {add(with({use(tok(1))}), Chain::Main, -Q)}, {sum(-Q, tok(1))}},
      {"LowestTimeDoesNotOverflow",
       {add(with({use(tok(1))}), Chain::Main, std::numeric_limits<std::int64_t>::min())},
       {sum(bucket_of(std::numeric_limits<std::int64_t>::min()), tok(1))}},
      {"HighestTime",
       {add(with({use(tok(1))}), Chain::Main, std::numeric_limits<std::int64_t>::max())},
       {sum(std::numeric_limits<std::int64_t>::max() - std::numeric_limits<std::int64_t>::max() % Q, tok(1))}},
      {"OrderedByQuarterAgentModel",
       {add(with({use(tok(1), std::nullopt, std::nullopt, "b")}), Chain::Main, T0 + Q),
        add(with({use(tok(2), std::nullopt, std::nullopt, "z")}), Chain::Main, T0, LogFormat::Codex),
        add(with({use(tok(3), std::nullopt, std::nullopt, "b")})), add(with({use(tok(4), std::nullopt, std::nullopt, "a")}))},
       {sum(B0, tok(4), "a"), sum(B0, tok(3), "b"), sum(B0, tok(2), "z", "codex"), sum(B0 + Q, tok(1), "b")}},

      // ---- Side identifiers ----
      {"SideCopyOfAMainUsageIsSkipped",
       {add(with({use(tok(10), "a:r", "a")})), add(with({use(tok(10), "a:s:x", "a")}), Chain::Side)},
       {sum(B0, tok(10))}},
      {"MainLineWithASeenIdCounts",
       {add(with({use(tok(10), std::nullopt, "a")})), add(with({use(tok(10), std::nullopt, "a")}))},
       {sum(B0, tok(20))}},
      {"SideLinesWithNewIdsCount",
       {add(with({use(tok(10), std::nullopt, "a")}), Chain::Side), add(with({use(tok(5), std::nullopt, "b")}), Chain::Side)},
       {sum(B0, tok(15))}},
      {"SideFirstOtherKeyCountsOnce",
       {add(with({use(tok(10), "a:s:x", "a")}), Chain::Side), add(with({use(tok(10), "a:r", "a")}))},
       {sum(B0, tok(10))}},
      {"SideFirstSameKeyCountsOnce",
       {add(with({use(tok(10), "a:r", "a")}), Chain::Side), add(with({use(tok(10), "a:r", "a")}))},
       {sum(B0, tok(10))}},
      {"SideFirstNoKeyCountsOnce",
       {add(with({use(tok(10), std::nullopt, "a")}), Chain::Side), add(with({use(tok(10), std::nullopt, "a")}))},
       {sum(B0, tok(10))}},
      {"SideFirstThenGrowingMainCountsTheLargest",
       {add(with({use(tok(10, 2), "a:s:x", "a")}), Chain::Side), add(with({use(tok(4, 1), "a:r", "a")})),
        add(with({use(tok(12, 2), "a:r", "a")}))},
       {sum(B0, tok(12, 2))}},
      {"SideFirstSameKeySmallerThenLargerMain",
       {add(with({use(tok(10), "a:r", "a")}), Chain::Side), add(with({use(tok(4), "a:r", "a")})),
        add(with({use(tok(12), "a:r", "a")}))},
       {sum(B0, tok(12))}},
      {"SideFirstThenMainThenSideAgain",
       {add(with({use(tok(10), "a:s:x", "a")}), Chain::Side), add(with({use(tok(10), "a:r", "a")})),
        add(with({use(tok(10), "a:s:y", "a")}), Chain::Side)},
       {sum(B0, tok(10))}},
      {"MainWithoutIdIsNotGuarded",
       {add(with({use(tok(10), "a:s:x", "a")}), Chain::Side), add(with({use(tok(10), "a:r")}))},
       {sum(B0, tok(20))}},
  };
}

TEST(Counter, Cases) {
  for (const CounterCase& c : counter_cases()) {
    SCOPED_TRACE(c.name);
    Counter counter;
    for (const Add& a : c.adds) counter.add(a.format, a.time, a.facts, a.chain);
    EXPECT_EQ(counter.take(), c.want);
    EXPECT_TRUE(counter.take().empty());
  }
}

TEST(Counter, TakeKeepsRunningTotalsAndSeenIds) {
  Counter counter;
  counter.add(LogFormat::ClaudeCode, T0, with({use(tok(10), "k", "a")}), Chain::Main);
  EXPECT_EQ(counter.take().size(), 1u);
  counter.add(LogFormat::ClaudeCode, T0, with({use(tok(10), "k")}), Chain::Main);
  counter.add(LogFormat::ClaudeCode, T0, with({use(tok(3), std::nullopt, "a")}), Chain::Side);
  EXPECT_TRUE(counter.take().empty());
}

TEST(Counter, SumsSaturate) {
  Counter counter;
  for (int i = 0; i < 3; ++i)
    counter.add(LogFormat::ClaudeCode, T0, with({use(tok(USAGE_COUNT_MAX))}), Chain::Main);
  EXPECT_EQ(counter.take(), (std::vector<TokenSum>{sum(B0, tok(3 * USAGE_COUNT_MAX))}));
}

// ---- The watcher on a temporary home ----

std::string iso(std::int64_t ms) { return iso_utc(ms); }

std::string usage_line(std::string_view id, std::int64_t at, std::uint64_t in, std::uint64_t out,
                       std::string_view extra = "") {
  return R"({"type":"assistant","requestId":"req_)" + std::string(id) + R"(","timestamp":")" + iso(at) + "\"" +
         std::string(extra) + R"(,"message":{"id":"msg_)" + std::string(id) +
         R"(","model":"claude-x","stop_reason":"end_turn","content":[{"type":"text","text":"ok"}],)"
         R"("usage":{"input_tokens":)" +
         std::to_string(in) + R"(,"output_tokens":)" + std::to_string(out) + "}}}\n";
}

std::string prompt_line(std::int64_t at) {
  return R"({"type":"user","timestamp":")" + iso(at) + R"(","message":{"role":"user","content":"fix it"}})" "\n";
}

std::string tool_call_line(std::int64_t at) {
  return R"({"type":"assistant","timestamp":")" + iso(at) +
         R"(","message":{"model":"claude-x","content":[{"type":"tool_use","id":"t","name":"Bash","input":{}}]}})" "\n";
}

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_ / ".claude/projects/proj"); }
  void TearDown() override { logs_.stop(); }

  fs::path project(std::string_view rel) const { return home_ / ".claude/projects/proj" / rel; }
  void append(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::app) << text;
  }
  // An environment with nothing set: only the home folder decides.
  static std::optional<std::string> no_env(std::string_view) { return std::nullopt; }

  void start(std::int64_t now, StartFrom from = StartFrom::End) { logs_.start(home_, no_env, now, from); }
  void read(std::int64_t now, bool running = false, std::int64_t last_action = 0) {
    std::vector<platform::AgentSignal> signals;
    if (running) signals.push_back({"claude_code", true, false, false});
    logs_.read(now, 0, true, last_action, signals);
  }
  LogVerdict verdict(std::int64_t now, bool running = true) {
    std::vector<platform::AgentSignal> signals;
    if (running) signals.push_back({"claude_code", true, false, false});
    return logs_.verdict(now, signals);
  }
  Tokens taken() {
    Tokens total;
    for (const TokenSum& s : logs_.take_tokens()) total += s.tokens;
    return total;
  }

  tracker_core::testing::TempFolder folder_;
  fs::path home_ = folder_.path();
  AgentLogs logs_;
};

TEST_F(Watcher, FormatsWithARootAreWatched) {
  fs::create_directories(home_ / ".codex/sessions");
  fs::create_directories(home_ / ".gemini/tmp");
  fs::create_directories(home_ / ".qwen/projects");
  start(T0);
  EXPECT_EQ(logs_.watched(), (std::vector<LogFormat>{LogFormat::ClaudeCode, LogFormat::Codex, LogFormat::GeminiCli,
                                                     LogFormat::QwenCode}));
  for (const FormatRow& row : format_rows()) EXPECT_TRUE(has_reader(row.format)) << row.id;
}

TEST_F(Watcher, NoRootNoAgent) {
  fs::remove_all(home_ / ".claude");
  start(T0);
  EXPECT_TRUE(logs_.watched().empty());
  EXPECT_TRUE(logs_.started());
  read(T0 + 10 * S);
  EXPECT_TRUE(logs_.take_tokens().empty());
}

TEST_F(Watcher, FilePresentAtStartFromItsEndNewFileFromItsStart) {
  const fs::path old_file = project("a.jsonl");
  append(old_file, usage_line("old", T0 - 10 * S, 1000, 1000));
  start(T0);
  append(old_file, usage_line("a1", T0 + 2 * S, 10, 1));
  append(project("b.jsonl"), usage_line("b1", T0 + 3 * S, 20, 2));

  // Before the first listing neither file is opened: the old one has not
  // been seen changing, the new one not been seen at all.
  read(T0 + 5 * S);
  EXPECT_TRUE(logs_.take_tokens().empty());

  read(T0 + 10 * S);
  const auto sums = logs_.take_tokens();
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0], sum(B0, tok(30, 3), "claude-x"));
  EXPECT_TRUE(logs_.take_tokens().empty());
  EXPECT_EQ(logs_.bytes_read(), usage_line("a1", T0 + 2 * S, 10, 1).size() + usage_line("b1", T0 + 3 * S, 20, 2).size());

  // A file that keeps growing is read at every read, without a listing.
  append(project("b.jsonl"), usage_line("b2", T0 + 12 * S, 5, 5));
  read(T0 + 15 * S);
  EXPECT_EQ(taken(), tok(5, 5));
}

// What a listing finds changed it reads at once, each file once a pass.
TEST_F(Watcher, ListingsReadWhatChangedOnce) {
  const fs::path a = project("a.jsonl");
  append(a, "");
  start(T0);
  const std::string a1 = usage_line("a1", T0 + 1 * S, 10, 1);
  const std::string b1 = usage_line("b1", T0 + 2 * S, 20, 2);
  append(a, a1);
  append(project("b.jsonl"), b1);
  read(T0 + 10 * S, true);
  EXPECT_EQ(taken(), tok(30, 3));
  EXPECT_EQ(logs_.bytes_read(), a1.size() + b1.size());

  // Cut back below what was read: followed from its new size.
  fs::resize_file(a, 10);
  read(T0 + 20 * S, true);
  const std::string a2 = usage_line("a2", T0 + 21 * S, 5, 5);
  append(a, "\n" + a2);
  read(T0 + 30 * S, true);
  EXPECT_EQ(taken(), tok(5, 5));

  // Moved: a new file, read from its start; its usage was counted already.
  const std::uint64_t before = logs_.bytes_read();
  fs::rename(project("b.jsonl"), project("c.jsonl"));
  read(T0 + 40 * S, true);
  EXPECT_EQ(taken(), tok(0));
  EXPECT_EQ(logs_.bytes_read() - before, b1.size());

  // Replaced by a longer file: read on from where the old one stopped.
  const std::string c2 = usage_line("c2", T0 + 41 * S, 3, 3);
  fs::remove(project("c.jsonl"));
  append(project("c.jsonl"), b1 + c2);
  read(T0 + 50 * S, true);
  EXPECT_EQ(taken(), tok(3, 3));
}

TEST_F(Watcher, LineTimes) {
  const fs::path f = project("a.jsonl");
  append(f, "");
  start(T0);
  append(f, usage_line("early", T0 - 61 * S, 1, 0));     // before the start's grace: dropped
  append(f, usage_line("grace", T0 - 60 * S, 2, 0));     // within it: counted
  append(f, usage_line("future", T0 + 3600 * S, 4, 0));  // capped at now
  append(f, R"({"type":"assistant","message":{"id":"msg_none","model":"m","usage":{"output_tokens":8}}})" "\n");
  read(T0 + 10 * S);
  const auto sums = logs_.take_tokens();
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0], sum(B0, tok(6), "claude-x"));
  EXPECT_EQ(sums[1], sum(B0, tok(0, 8), "m"));

  // The clock offset moves the line's time; a line shifted past now is now.
  append(f, usage_line("shifted", T0 - 10 * S, 16, 0));
  logs_.read(T0 + 15 * S, Q, true, 0, {});
  EXPECT_EQ(logs_.take_tokens(), (std::vector<TokenSum>{sum(B0, tok(16), "claude-x")}));
}

TEST_F(Watcher, TakeTokensGivesTheSumsOnceAndStopDiscardsThem) {
  append(project("a.jsonl"), "");
  start(T0);
  append(project("a.jsonl"), usage_line("a", T0, 7, 7));
  read(T0 + 10 * S);
  EXPECT_EQ(taken(), tok(7, 7));
  EXPECT_EQ(taken(), tok(0));

  append(project("a.jsonl"), usage_line("b", T0 + 11 * S, 9, 9));
  read(T0 + 12 * S);
  logs_.stop();
  EXPECT_FALSE(logs_.started());
  EXPECT_TRUE(logs_.take_tokens().empty());
  // After a new start the file is followed from its end again.
  start(T0 + 20 * S);
  read(T0 + 30 * S);
  EXPECT_TRUE(logs_.take_tokens().empty());
  EXPECT_EQ(logs_.verdict(T0 + 30 * S, {}), LogVerdict{});
}

TEST_F(Watcher, NothingHappensUntilStarted) {
  append(project("a.jsonl"), usage_line("a", T0, 7, 7));
  read(T0);
  EXPECT_TRUE(logs_.take_tokens().empty());
  EXPECT_EQ(verdict(T0), LogVerdict{});
}

TEST_F(Watcher, VerdictMovesFromWorkingToWaitingToNone) {
  const fs::path f = project("s.jsonl");
  append(f, "");
  start(T0);
  EXPECT_EQ(verdict(T0 + S), LogVerdict{});  // nothing read yet: nothing judged

  // The person types a prompt; the agent calls a tool.
  const std::int64_t typed = T0 + 8 * S;
  append(f, prompt_line(typed));
  append(f, tool_call_line(typed + 2 * S));
  read(T0 + 10 * S, true, typed);

  LogVerdict working;
  working.judged = {"claude_code"};
  working.working = {"claude_code"};
  EXPECT_EQ(verdict(T0 + 11 * S), working);

  // Silence after the tool call: waiting on the person.
  LogVerdict waiting;
  waiting.judged = {"claude_code"};
  waiting.waiting = "claude_code";
  EXPECT_EQ(verdict(typed + 2 * S + 31 * S), waiting);
  // The agent's program stopped: a waiting tool means nothing.
  LogVerdict judged_only;
  judged_only.judged = {"claude_code"};
  EXPECT_EQ(verdict(typed + 2 * S + 40 * S, false), judged_only);
  // Ten minutes later, nothing.
  EXPECT_EQ(verdict(typed + 2 * S + 601 * S), judged_only);
}

TEST_F(Watcher, PromptWithoutOwnInputDoesNotWork) {
  const fs::path f = project("s.jsonl");
  append(f, "");
  start(T0);
  append(f, prompt_line(T0 + 8 * S));
  read(T0 + 10 * S, true, T0 - 300 * S);
  EXPECT_TRUE(verdict(T0 + 11 * S).working.empty());
}

TEST_F(Watcher, ProgramStartingToRunListsAtOnceThenEveryTenSeconds) {
  append(project("a.jsonl"), "");
  start(T0);
  append(project("c.jsonl"), usage_line("c", T0, 1, 0));
  read(T0 + 1 * S);
  EXPECT_EQ(taken(), tok(0));
  read(T0 + 2 * S, true);  // the program was seen starting: listed at once
  EXPECT_EQ(taken(), tok(1));

  append(project("d.jsonl"), usage_line("d", T0, 2, 0));
  read(T0 + 11 * S, true);
  EXPECT_EQ(taken(), tok(0));
  read(T0 + 12 * S, true);
  EXPECT_EQ(taken(), tok(2));

  // Once it stops, the next listing waits a minute.
  append(project("e.jsonl"), usage_line("e", T0, 4, 0));
  read(T0 + 22 * S);
  EXPECT_EQ(taken(), tok(4));
  append(project("f.jsonl"), usage_line("f", T0, 8, 0));
  read(T0 + 81 * S);
  EXPECT_EQ(taken(), tok(0));
  read(T0 + 82 * S);
  EXPECT_EQ(taken(), tok(8));
}

TEST_F(Watcher, FilesQuietForHalfAnHourAreOnlyReadAfterAListing) {
  const fs::path f = project("a.jsonl");
  append(f, "");
  start(T0);
  append(f, usage_line("a", T0, 1, 0));
  read(T0 + 10 * S);
  EXPECT_EQ(taken(), tok(1));
  read(T0 + 1830 * S);  // a listing: nothing changed, the next is due at +1890 s
  append(f, usage_line("b", T0 + 1845 * S, 2, 0));
  read(T0 + 1850 * S);  // last seen changing more than 30 minutes ago: not opened
  EXPECT_EQ(taken(), tok(0));
  read(T0 + 1890 * S);
  EXPECT_EQ(taken(), tok(2));
}

TEST_F(Watcher, UnreadableRule) {
  struct Case {
    const char* name;
    std::vector<bool> readable;  // in file order
    bool unreadable;
  } cases[] = {
      {"first three unreadable", {false, false, false}, true},
      {"two unreadable among many", {false, true, true, true, false, true, true, true, true, true, true, true}, false},
      {"two unreadable alone", {false, false}, false},
      {"three of five", {true, false, true, false, false}, true},
      {"three of seven", {true, true, false, true, false, true, false}, false},
      {"old failures slide out", {false, false, true, true, true, true, true, true, true, true, true, true, true, true,
                                  true, true, true, true, true, true, true, false, false},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path f = project(std::string(c.name) + ".jsonl");
    append(f, "");
    start(T0);
    std::string text;
    for (bool ok : c.readable) text += ok ? prompt_line(T0) : "not json\n";
    append(f, text);
    read(T0 + 10 * S, true, T0);
    EXPECT_EQ(logs_.unreadable(LogFormat::ClaudeCode), c.unreadable);
    const bool any_readable = std::find(c.readable.begin(), c.readable.end(), true) != c.readable.end();
    EXPECT_EQ(verdict(T0 + 11 * S).judged.empty(), c.unreadable || !any_readable);
    logs_.stop();
  }
}

TEST_F(Watcher, SubAgentFileReadBeforeOrAfterTheMainFileCountsOnce) {
  // The same reply, logged in the main session and in a sub-agent's file
  // without its request id.
  const std::string main_line = usage_line("dup", T0, 100, 10);
  std::string side_line = R"({"type":"assistant","isSidechain":true,"sessionId":"sess","timestamp":")" + iso(T0) +
                          R"(","message":{"id":"msg_dup","model":"claude-x","stop_reason":"end_turn",)"
                          R"("content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":100,"output_tokens":10}}})"
                          "\n";
  for (bool side_first : {true, false}) {
    SCOPED_TRACE(side_first ? "side first" : "main first");
    fs::remove_all(project(""));
    fs::create_directories(project(""));
    start(T0);
    const fs::path main_file = project("sess.jsonl");
    const fs::path side_file = project("sess/subagents/agent-1.jsonl");
    append(side_first ? side_file : main_file, side_first ? side_line : main_line);
    read(T0 + 10 * S);
    append(side_first ? main_file : side_file, side_first ? main_line : side_line);
    read(T0 + 70 * S);
    EXPECT_EQ(taken(), tok(100, 10));
    logs_.stop();
  }
}

TEST_F(Watcher, DesktopFoldersAreFoundWhileWatching) {
  append(project("a.jsonl"), "");
  start(T0);
  const fs::path desktop = home_ / ".config/Claude/claude-code-sessions/x/.claude/projects/p/s.jsonl";
  append(desktop, usage_line("desk", T0, 3, 0));
  read(T0 + 10 * S);
  EXPECT_EQ(taken(), tok(0));
  read(T0 + 60 * S);  // the search is due a minute after start; its folder is listed at once
  EXPECT_EQ(taken(), tok(3));
}

TEST_F(Watcher, FromBeginningCountsWholeFilesWhateverTheirTime) {
  const fs::path f = project("a.jsonl");
  append(f, usage_line("old", T0 - 86'400 * S, 5, 1));
  append(f, usage_line("new", T0, 6, 2));
  start(T0 + 3600 * S, StartFrom::Beginning);
  read(T0 + 3600 * S);
  const auto sums = logs_.take_tokens();
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0], sum(B0 - 86'400 * S, tok(5, 1), "claude-x"));
  EXPECT_EQ(sums[1], sum(B0, tok(6, 2), "claude-x"));
  EXPECT_EQ(logs_.bytes_read(), fs::file_size(f));
}

TEST_F(Watcher, BehindUntilABigFileIsReadToItsEnd) {
  const fs::path f = project("big.jsonl");
  const std::string line = std::string(1023, 'x') + "\n";
  std::string text;
  while (text.size() <= files::MAX_READ_BYTES) text += line;
  append(f, text);
  start(T0, StartFrom::Beginning);
  read(T0);
  EXPECT_TRUE(logs_.behind());
  read(T0);
  EXPECT_FALSE(logs_.behind());
  EXPECT_EQ(logs_.bytes_read(), fs::file_size(f));
}

// ---- The token-only formats ----

std::vector<std::string> agents_of(const std::vector<TokenSum>& sums) {
  std::vector<std::string> out;
  for (const TokenSum& s : sums) out.push_back(s.agent + " " + s.model);
  return out;
}

TEST_F(Watcher, LineFormatsCountARepeatedUsageOnce) {
  const std::string qwen = R"({"type":"assistant","uuid":"u1","timestamp":")" + iso(T0 + S) +
                           R"(","model":"qwen3","usageMetadata":{"promptTokenCount":10}})" "\n";
  const std::string kimi = R"({"timestamp":)" + std::to_string((T0 + S) / 1000) +
                           R"(,"message":{"type":"StatusUpdate","payload":{"message_id":"m1","token_usage":{"output":20}}}})" "\n";
  const std::string pi = R"({"type":"message","timestamp":")" + iso(T0 + S) +
                         R"(","message":{"role":"assistant","model":"p1","responseId":"r1","usage":{"input":30}}})" "\n";
  const std::string grok = R"({"timestamp":)" + std::to_string(T0 + S) +
                           R"(,"params":{"update":{"sessionUpdate":"turn_completed","prompt_id":"g1","_meta":{"modelId":"grok-4"},)"
                           R"("usage":{"outputTokens":40}}}})" "\n";
  const fs::path files[] = {home_ / ".qwen/projects/p/chats/c.jsonl", home_ / ".kimi/sessions/a/b/wire.jsonl",
                            home_ / ".pi/agent/sessions/x/s.jsonl", home_ / ".grok/sessions/a/b/updates.jsonl"};
  for (const fs::path& f : files) fs::create_directories(f.parent_path());
  start(T0);
  EXPECT_EQ(logs_.watched(), (std::vector<LogFormat>{LogFormat::ClaudeCode, LogFormat::QwenCode, LogFormat::KimiCli,
                                                     LogFormat::Pi, LogFormat::GrokBuild}));
  const std::string lines[] = {qwen, kimi, pi, grok};
  for (int i = 0; i < 4; ++i) append(files[i], lines[i] + lines[i]);
  read(T0 + 10 * S);
  const auto sums = logs_.take_tokens();
  EXPECT_EQ(agents_of(sums), (std::vector<std::string>{"grok_build grok-4", "kimi_cli kimi-for-coding", "pi p1",
                                                       "qwen_code qwen3"}));
  Tokens total;
  for (const TokenSum& s : sums) total += s.tokens;
  EXPECT_EQ(total, tok(40, 60)) << "each written twice, counted once";
  for (LogFormat f : {LogFormat::QwenCode, LogFormat::KimiCli, LogFormat::Pi, LogFormat::GrokBuild})
    EXPECT_FALSE(logs_.unreadable(f));
  EXPECT_TRUE(verdict(T0 + 10 * S).judged.empty()) << "token-only formats are not judged";
}

TEST_F(Watcher, TaskFolderReadWhenChangedCountsTheGrowth) {
  const fs::path old_task = home_ / ".cline/data/tasks/t0/ui_messages.json";
  const fs::path task = home_ / ".cline/data/tasks/t1/ui_messages.json";
  const auto rows = [](std::int64_t ts, int tokens_in) {
    return R"([{"ts":)" + std::to_string(ts) + R"(,"say":"api_req_started","text":"{\"tokensIn\":)" +
           std::to_string(tokens_in) + R"(}"}])";
  };
  fs::create_directories(old_task.parent_path());
  std::ofstream(old_task) << rows(T0, 100);
  start(T0);
  fs::create_directories(task.parent_path());
  std::ofstream(task) << rows(T0 + S, 10);
  read(T0 + 10 * S);
  EXPECT_EQ(logs_.take_tokens(), (std::vector<TokenSum>{sum(B0, tok(10), "", "cline")}))
      << "a task folder present at start is read only once it changes";

  read(T0 + 70 * S);
  EXPECT_TRUE(logs_.take_tokens().empty()) << "unchanged: not read again";
  std::ofstream(task, std::ios::trunc) << rows(T0 + S, 125);  // a change is seen by its size
  std::ofstream(old_task, std::ios::trunc) << rows(T0, 1000);
  read(T0 + 130 * S);
  EXPECT_EQ(logs_.take_tokens(), (std::vector<TokenSum>{sum(B0, tok(1115), "", "cline")}))
      << "the grown row adds its growth, the changed old task its row";
}

TEST_F(Watcher, StoreReadAtEveryListingCountsOnce) {
  const fs::path store = home_ / ".local/share/opencode/opencode.db";
  fs::create_directories(store.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  const auto exec = [&](const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  };
  const auto add = [&](std::int64_t at, int output) {
    exec("INSERT INTO message (time_created, data) VALUES (" + std::to_string(at) +
         R"(, '{"role":"assistant","modelID":"m","tokens":{"output":)" + std::to_string(output) + "}}')");
  };
  exec("PRAGMA journal_mode = WAL");
  exec("CREATE TABLE message (time_created INTEGER, data TEXT)");
  add(T0 - 61 * S, 1000);  // before the start's grace
  add(T0 - 60 * S, 1);
  sqlite3_close(db);

  start(T0);
  read(T0 + 10 * S);
  EXPECT_EQ(logs_.take_tokens(), (std::vector<TokenSum>{sum(B0, tok(0, 1), "m", "opencode")}));
  read(T0 + 70 * S);
  EXPECT_TRUE(logs_.take_tokens().empty()) << "read again unchanged: counted once";
  EXPECT_EQ(fs::directory_iterator(store.parent_path())->path(), store) << "nothing created beside the store";

  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  add(T0 + 100 * S, 7);
  read(T0 + 130 * S);
  EXPECT_EQ(logs_.take_tokens(), (std::vector<TokenSum>{sum(B0, tok(0, 7), "m", "opencode")}))
      << "read while the other program has it open";
  sqlite3_close(db);
}

}  // namespace
}  // namespace tracker_core::agent_logs
