#include "tracker-core/agent_logs/codex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "tracker-core/agent_logs/formats.h"
#include "tracker-core/agent_logs/testing/codex_rollouts.h"
#include "tracker-core/agent_logs/testing/log_home.h"
#include "tracker-core/agent_logs/testing/print.h"
#include "tracker-core/agent_logs/testing/replay.h"
#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/clock.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::agent_logs::codex {
namespace {

using agent_logs::testing::replay;
using agent_logs::testing::usage;
using agent_logs::testing::tokens;
using namespace fixtures;

std::int64_t at(std::string_view time) { return *time_of(time); }

// ---- Forks and sub-agents, each turn once ----
//
// A parent session with two turns, and a child made from it at FORK, a
// second before a quarter hour ends. The child is a fork or a sub-agent, and
// either copies the parent's file (its "session_meta" and lines, restamped
// in one burst) or only names the parent; its own turns run on another model
// and carry totals that go on from the parent's.

constexpr std::int64_t FORK = B0 + 29 * MIN + 59 * S;

// From a parent turn's first line to its answer.
constexpr std::int64_t ANSWER_MS = 90;

const Turn PARENT_TURNS[] = {
    {B0 + 1 * MIN, "gpt-parent", {1000, 200, 0, 100, 30}},
    {B0 + 3 * MIN, "gpt-parent", {3000, 2500, 0, 300, 80}},
};
const CodexTokens CHILD_USAGE = {4000, 3500, 0, 150, 40};
const CodexTokens CHILD_SECOND_USAGE = {4500, 4100, 0, 70, 0};

// One turn's lines, answered answer_ms after its start, with the session's
// total after it.
Lines turn_lines(const Turn& t, const CodexTokens& total, std::int64_t answer_ms) {
  return {
      {t.at, R"("type":"turn_context","payload":{"cwd":"/work","model":")" + t.model + R"("}})"},
      {t.at + 1 * MS, R"("type":"event_msg","payload":{"type":"user_message","message":"go on"}})"},
      {t.at + answer_ms, R"("type":"event_msg","payload":{"type":"agent_message","message":"done"}})"},
      {t.at + answer_ms, R"("type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)" +
                             tokens_json(total) + R"(,"last_token_usage":)" + tokens_json(t.last) + "}}}"},
      {t.at + answer_ms + 1 * MS, R"("type":"event_msg","payload":{"type":"task_complete"}})"},
  };
}

CodexTokens parent_total() {
  CodexTokens total;
  for (const Turn& t : PARENT_TURNS) total = plus(total, t.last);
  return total;
}

Lines parent_lines() {
  Lines lines{
      {B0, R"("type":"session_meta","payload":{"id":"p-1","timestamp":"2025-06-01T10:00:00.000Z","cwd":"/work","cli_version":"0.131.0","source":"cli"}})"}};
  CodexTokens total;
  for (const Turn& t : PARENT_TURNS) {
    total = plus(total, t.last);
    for (auto& line : turn_lines(t, total, ANSWER_MS)) lines.push_back(std::move(line));
  }
  return lines;
}

std::string parent_file() {
  std::string text;
  for (const auto& [at, body] : parent_lines()) text += stamped(at, body);
  return text;
}

enum class Child : std::uint8_t { Fork, SubAgent };
enum class History : std::uint8_t {
  Copied,      // the parent's "session_meta" and lines follow the child's own
  Referenced,  // nothing copied; the fork's own turn begins at once
};

struct ChildCase {
  std::string_view name;
  Child child;
  History history;
  std::int64_t copy_step_ms;   // between copied lines
  std::int64_t own_after_ms;   // from the last copied line (or the first line) to the own turn
  std::int64_t answer_after_ms;  // from the own turn's first line to its answer
  // Whether the first own turn counts without the parent's file: only when
  // it follows the copy after a pause of a second (later turns always do).
  bool first_alone;
};

struct ChildFile {
  std::string text;
  std::vector<Turn> own;  // with the moment of each turn's answer
};

ChildFile child_file(const ChildCase& c) {
  std::string meta = R"("type":"session_meta","payload":{"id":"c-1","timestamp":")" + iso_utc(FORK) + R"(","cwd":"/work",)";
  if (c.history == History::Referenced) meta += R"("cli_version":"0.172.0",)";
  else meta += R"("cli_version":"0.131.0",)";
  if (c.child == Child::Fork) meta += R"("forked_from_id":"p-1",)";
  if (c.history == History::Referenced) meta += R"("forked_from_ordinal_exclusive":11,)";
  meta += c.child == Child::SubAgent
              ? R"("source":{"subagent":{"thread_spawn":{"parent_thread_id":"p-1","depth":1}}}}})"
              : R"("source":"exec"}})";

  ChildFile out;
  out.text = stamped(FORK, meta);
  std::int64_t last = FORK;
  if (c.history == History::Copied) {
    for (const auto& [at, body] : parent_lines()) {
      last += c.copy_step_ms;
      out.text += stamped(last, body);
    }
  }
  // The child's own turns, the second five minutes after the first.
  const Turn turns[] = {{last + c.own_after_ms, "gpt-child", CHILD_USAGE},
                        {last + c.own_after_ms + 5 * MIN, "gpt-child", CHILD_SECOND_USAGE}};
  CodexTokens total = parent_total();
  for (Turn t : turns) {
    total = plus(total, t.last);
    Lines lines = turn_lines(t, total, c.answer_after_ms);
    const std::int64_t answer = t.at + c.answer_after_ms;
    if (c.history == History::Referenced) {
      // What Codex 0.172.0 writes around a turn besides.
      lines.insert(lines.begin() + 3,
                   {answer, R"("type":"token_usage_record","payload":{"response_id":"r-)" + std::to_string(t.at) +
                                R"(","model":"gpt-child","usage":)" + tokens_json(t.last) +
                                R"(,"thread_token_usage":)" + tokens_json(total) + "}}"});
      lines.insert(lines.begin(),
                   {{t.at, R"("type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"service_tier":"flex"}}})"},
                    {t.at, R"("type":"event_msg","payload":{"type":"task_started","turn_id":"t-1"}})"}});
    }
    for (const auto& [at, body] : lines) out.text += stamped(at, body);
    t.at = answer;
    out.own.push_back(t);
  }
  return out;
}

std::vector<TokenSum> parent_sums() {
  std::vector<TokenSum> sums;
  for (Turn t : PARENT_TURNS) {
    t.at += ANSWER_MS;
    add_turn(sums, t);
  }
  return sums;
}

const ChildCase CHILD_CASES[] = {
    // Copied histories, the own turn soon or long after the copy.
    {"fork, own turn 100 ms after the copy", Child::Fork, History::Copied, 1, 100, ANSWER_MS, false},
    {"fork, own turn 2 minutes after the copy", Child::Fork, History::Copied, 1, 2 * MIN, ANSWER_MS, true},
    {"sub-agent, own turn 100 ms after the copy", Child::SubAgent, History::Copied, 1, 100, ANSWER_MS, false},
    {"sub-agent, own turn 2 minutes after the copy", Child::SubAgent, History::Copied, 1, 2 * MIN, ANSWER_MS, true},
    // The own turn a second after the copy: the first moment a pause tells.
    {"sub-agent, own turn 1 s after the copy", Child::SubAgent, History::Copied, 1, 1 * S, ANSWER_MS, true},
    {"sub-agent, own turn 999 ms after the copy", Child::SubAgent, History::Copied, 1, 999, ANSWER_MS, false},
    // A copy written slowly, 40 ms between lines.
    {"fork, slowly written copy", Child::Fork, History::Copied, 40, 100, ANSWER_MS, false},
    // The own turn begins in the same millisecond burst as the copy and is
    // answered at once or soon after.
    {"sub-agent, own turn at once", Child::SubAgent, History::Copied, 1, 1, 100, false},
    {"sub-agent, own turn at once, answered 43 ms later", Child::SubAgent, History::Copied, 1, 1, 43, false},
    {"fork, own turn at once, answered in the same millisecond", Child::Fork, History::Copied, 1, 1, 0, false},
    // Nothing copied: the whole own turn within 100 ms of the first line.
    {"fork naming its parent only", Child::Fork, History::Referenced, 0, 5, ANSWER_MS, true},
    {"sub-agent naming its parent only", Child::SubAgent, History::Referenced, 0, 5, ANSWER_MS, true},
    {"fork naming its parent only, own turn 2 minutes later", Child::Fork, History::Referenced, 0, 2 * MIN, ANSWER_MS,
     true},
};

TEST(CodexChildren, EachTurnCountsOnceUnderItsModelAndQuarterHour) {
  const std::string parent = parent_file();
  ASSERT_EQ(counted({parent}), parent_sums()) << "a plain session";
  for (const ChildCase& c : CHILD_CASES) {
    SCOPED_TRACE(c.name);
    const ChildFile child = child_file(c);
    std::vector<TokenSum> alone;
    for (std::size_t i = 0; i < child.own.size(); ++i)
      if (i > 0 || c.first_alone) add_turn(alone, child.own[i]);
    std::vector<TokenSum> all = parent_sums();
    for (const Turn& t : child.own) add_turn(all, t);

    // Without the parent's file a copy written anew ends at the first pause
    // of a second: an own turn begun and answered within it is taken as
    // copied, every later one counts.
    EXPECT_EQ(counted({child.text}), alone) << "without the parent";
    EXPECT_EQ(counted({parent, child.text}), all) << "the parent first";
    EXPECT_EQ(counted({child.text, parent}), all) << "the child first";
    // The running-total keys: reading the files again adds nothing.
    EXPECT_EQ(counted({child.text, parent, child.text, parent}), all) << "read twice";
  }
}

TEST(CodexChildren, TheCopyGivesNoSignsAndTheOwnTurnDoes) {
  const ChildFile child = child_file(CHILD_CASES[0]);
  const Rollouts files{parent_file(), child.text};
  Session s = files.reader();
  const auto facts = replay(s, child.text);
  const std::size_t copied = parent_lines().size();
  ASSERT_EQ(facts.size(), 1 + copied + 2 * 5);
  for (std::size_t i = 1; i <= copied; ++i) {
    ASSERT_TRUE(facts[i]);
    EXPECT_EQ(facts[i]->sign, std::nullopt) << i;
  }
  EXPECT_EQ(facts[1 + copied + 1]->sign, Sign::Prompt) << "the own turn's prompt";
  EXPECT_EQ(facts[1 + copied + 3]->usages,
            (std::vector{usage("gpt-child", "c-1/8000.6200.0.550.150/4000.3500.0.150.40", tokens(500, 150, 3500, 0, 40))}));
}

// ---- Compactions ----

constexpr std::string_view RECORD_THEN_COMPACTED = R"(
{"timestamp":"2025-06-01T10:00:00.000Z","type":"turn_context","payload":{"model":"gpt-5"}}
{"timestamp":"2025-06-01T10:00:01.000Z","type":"token_usage_record","payload":{"response_id":"r-1","model":"gpt-5-mini","usage":{"input_tokens":1200,"cached_input_tokens":200,"output_tokens":300}}}
{"timestamp":"2025-06-01T10:00:02.000Z","type":"compacted","payload":{"compaction_response_id":"r-1","message":"summary"}}
{"timestamp":"2025-06-01T10:00:03.000Z","type":"compacted","payload":{"compaction_response_id":"r-1"}}
)";

constexpr std::string_view COMPACTED_THEN_RECORD = R"(
{"timestamp":"2025-06-01T10:00:00.000Z","type":"turn_context","payload":{"model":"gpt-5"}}
{"timestamp":"2025-06-01T10:00:01.000Z","type":"compacted","payload":{"compaction_response_id":"r-1"}}
{"timestamp":"2025-06-01T10:00:02.000Z","type":"token_usage_record","payload":{"response_id":"r-1","usage":{"input_tokens":1200,"cached_input_tokens":200,"output_tokens":300}}}
{"timestamp":"2025-06-01T10:00:03.000Z","type":"token_usage_record","payload":{"response_id":"r-1","usage":{"input_tokens":1200,"cached_input_tokens":200,"output_tokens":300}}}
)";

constexpr std::string_view COVERED_BY_TOKEN_COUNT = R"(
{"timestamp":"2025-06-01T10:00:01.000Z","type":"token_usage_record","payload":{"response_id":"r-2","model":"gpt-5","usage":{"input_tokens":800,"output_tokens":80}}}
{"timestamp":"2025-06-01T10:00:02.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5800,"output_tokens":580},"last_token_usage":{"input_tokens":800,"output_tokens":80}}}}
{"timestamp":"2025-06-01T10:00:03.000Z","type":"compacted","payload":{"compaction_response_id":"r-2"}}
{"timestamp":"2025-06-01T10:00:04.000Z","type":"token_usage_record","payload":{"response_id":"r-3","usage":{"input_tokens":50},"thread_token_usage":{"input_tokens":6000,"output_tokens":600}}}
{"timestamp":"2025-06-01T10:00:05.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":6000,"output_tokens":600}}}}
{"timestamp":"2025-06-01T10:00:06.000Z","type":"compacted","payload":{"compaction_response_id":"r-3"}}
)";

TEST(CodexCompactions, CountedOnceWhenNamedBeforeOrAfterTheRecord) {
  const Usage want = usage("gpt-5-mini", "r/r-1", tokens(1000, 300, 200, 0, 0));
  {
    Session s;
    const auto facts = replay(s, RECORD_THEN_COMPACTED);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_TRUE(facts[1]->usages.empty());
    EXPECT_EQ(facts[1]->sign, Sign::Aside);
    EXPECT_EQ(facts[2]->usages, std::vector{want});
    EXPECT_TRUE(facts[3]->usages.empty()) << "named twice";
  }
  {
    Session s;
    const auto facts = replay(s, COMPACTED_THEN_RECORD);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_TRUE(facts[1]->usages.empty());
    // Without a model of its own the record takes the session's.
    Usage with_session_model = want;
    with_session_model.model = "gpt-5";
    EXPECT_EQ(facts[2]->usages, std::vector{with_session_model});
    EXPECT_TRUE(facts[3]->usages.empty()) << "the same record again";
  }
}

TEST(CodexCompactions, ATokenCountShowingTheSameUsageSettlesTheRecord) {
  Session s;
  const auto facts = replay(s, COVERED_BY_TOKEN_COUNT);
  ASSERT_EQ(facts.size(), 6u);
  EXPECT_TRUE(facts[0]->usages.empty());
  EXPECT_EQ(facts[1]->usages.size(), 1u);
  EXPECT_TRUE(facts[2]->usages.empty()) << "the same usage as the token count";
  EXPECT_EQ(facts[4]->usages.size(), 1u);
  EXPECT_TRUE(facts[5]->usages.empty()) << "the token count's total was the record's";
}

TEST(CodexCompactions, RecordsAndNamesDirectly) {
  Compactions c;
  Pending p{std::nullopt, "m", CodexTokens{10, 0, 0, 1, 0}};
  EXPECT_EQ(c.marked("r-5"), std::nullopt);
  EXPECT_EQ(c.record("r-5", p), usage("m", "r/r-5", tokens(10, 1, 0, 0, 0)));
  EXPECT_EQ(c.record("r-5", p), std::nullopt);
  // A record with no tokens is not kept.
  EXPECT_EQ(c.record("r-6", Pending{}), std::nullopt);
  p.usage.input = 99;
  EXPECT_EQ(c.record("r-6", p), std::nullopt);
  EXPECT_EQ(c.record("r-6", Pending{std::nullopt, "m", CodexTokens{1, 0, 0, 0, 0}}), std::nullopt);
  EXPECT_EQ(c.marked("r-6"), usage("m", "r/r-6", tokens(99, 1, 0, 0, 0))) << "the earlier record stays";
}

// ---- Rate limits, fast tier, models and signs ----

TEST(CodexLimits, OneHitEachTimeTheLimitIsReached) {
  struct Case {
    std::string_view limits;
    bool limit;
  };
  const Case cases[] = {
      {R"({"primary":{"used_percent":80},"secondary":{"used_percent":100}})", true},
      {R"({"primary":{"used_percent":100}})", false},
      {R"({"primary":{"used_percent":50.5}})", false},
      {R"({"secondary":{"used_percent":120}})", true},
      {R"({"primary":{},"secondary":null})", false},
      {R"({"primary":{"used_percent":99.99}})", false},
      {R"({"primary":{"used_percent":100.0}})", true},
  };
  Session s;
  for (const Case& c : cases) {
    auto f = s.read(R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":)" + std::string(c.limits) +
                    "}}");
    ASSERT_TRUE(f) << c.limits;
    EXPECT_EQ(f->limit, c.limit) << c.limits;
    EXPECT_TRUE(f->usages.empty());
  }
  EXPECT_EQ(s.read(std::string(
                R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":null}}}})")),
            std::nullopt);
}

TEST(CodexLines, UnreadableLines) {
  for (const char* line : {
           R"({"type":"session_meta","timestamp":"2025-06-01T10:00:00Z"})",
           R"({"payload":{"type":"agent_message"}})",
           R"({"type":null,"payload":{}})",
           R"({"type":"event_msg","payload":null})",
           R"({"type":"event_msg","type":"event_msg","payload":{}})",
           R"({"type":"event_msg","payload":{"type":"agent_message","model":5}})",
           R"({"type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"service_tier":1}}})",
           R"({"type":"event_msg","payload":{}} x)",
           R"(not json)",
       }) {
    Session s;
    EXPECT_EQ(s.read(std::string(line)), std::nullopt) << line;
  }
  // The array form is read by position.
  Session s;
  auto f = s.read(std::string(R"(["event_msg","2025-06-01T10:00:00Z",["turn_aborted"]])"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sign, Sign::Interrupted);
  EXPECT_EQ(f->time, at("2025-06-01T10:00:00Z"));
  // A time in another form is no moment, the line still counts.
  f = s.read(std::string(R"({"type":"event_msg","timestamp":"yesterday","payload":{"type":"turn_aborted"}})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->time, std::nullopt);
  EXPECT_EQ(f->sign, Sign::Interrupted);
}

TEST(CodexLines, ReadThroughTheFilesReaderState) {
  const auto reader = format_row(LogFormat::Codex).line_reader();
  const std::string model = R"({"type":"turn_context","payload":{"model":"gpt-5"}})";
  const std::string reply = R"({"type":"event_msg","payload":{"type":"agent_message"}})";
  ASSERT_TRUE(reader->read(model));
  EXPECT_EQ(reader->read(reply)->model, "gpt-5") << "the state lasts from line to line";
}

// ---- Through the watcher ----

constexpr std::int64_t T0 = B0 + 120 * S;

TEST(CodexWatched, ASessionWrittenAfterTheStartIsCountedAndJudged) {
  testing::LogHome home;
  // A rollout present at the start is followed from its end.
  const std::string old_file = ".codex/sessions/2025/06/01/rollout-2025-06-01T09-00-00-old.jsonl";
  home.append(old_file, stamped(T0 - 3600 * S, R"("type":"turn_context","payload":{"model":"gpt-5"}})"));
  AgentLogs logs;
  logs.start(home.path(), testing::LogHome::no_env, T0);
  EXPECT_EQ(logs.watched(), std::vector<LogFormat>{LogFormat::Codex});

  home.append(old_file, stamped(T0 + 1 * S, R"("type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":7}}}})"));
  std::string text;
  text += stamped(T0 + 1 * S, R"("type":"session_meta","payload":{"id":"s-1","source":"cli"}})");
  text += stamped(T0 + 1 * S, R"("type":"turn_context","payload":{"model":"gpt-5-codex"}})");
  text += stamped(T0 + 2 * S, R"("type":"event_msg","payload":{"type":"user_message","message":"fix the test"}})");
  const std::string total =
      R"("type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1000,"cached_input_tokens":600,"output_tokens":100,"reasoning_output_tokens":40},"last_token_usage":{"input_tokens":1000,"cached_input_tokens":600,"output_tokens":100,"reasoning_output_tokens":40}}}})";
  text += stamped(T0 + 3 * S, total);
  text += stamped(T0 + 3 * S, total);
  text += stamped(T0 + 4 * S, R"("type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{}","call_id":"c-1"}})");
  text += stamped(T0 + 5 * S, R"("type":"token_usage_record","payload":{"response_id":"r-1","usage":{"input_tokens":1200,"cached_input_tokens":200,"output_tokens":300}}})");
  text += stamped(T0 + 6 * S, R"("type":"compacted","payload":{"compaction_response_id":"r-1"}})");
  home.append(".codex/sessions/2025/06/01/rollout-2025-06-01T10-02-01-new.jsonl", text);

  const std::vector<platform::AgentSignal> running{{"codex", true, false, false}};
  logs.read(T0 + 10 * S, 0, true, T0 + 1 * S, running);

  // The old file's last turn (its model was named before the start) and the
  // new session's first total and compaction; the repeated total adds
  // nothing.
  const std::vector<TokenSum> want{
      {B0, "codex", "", Tokens{7, 0, 0, 0, 0, 0}, 0},
      {B0, "codex", "gpt-5-codex", Tokens{400 + 1000, 100 + 300, 600 + 200, 0, 0, 40}, 0},
  };
  EXPECT_EQ(logs.take_tokens(), want);
  EXPECT_FALSE(logs.unreadable(LogFormat::Codex));

  // A prompt typed a second after the person's input, then a tool call.
  const LogVerdict verdict = logs.verdict(T0 + 11 * S, running);
  EXPECT_EQ(verdict.working, std::vector<std::string>{"codex"});
  EXPECT_EQ(verdict.judged, std::vector<std::string>{"codex"});
}

// Rollouts that reach the same running totals are separate sessions, each
// counted: repeated scripted runs with short replies, one an hour after the
// other, whether their files appear after the start (their "session_meta"
// read) or were there before it (followed from their ends, known by their
// names).
TEST(CodexWatched, RolloutsThatReachTheSameTotalsEachCount) {
  const std::string answer =
      R"("type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":900,"cached_input_tokens":800,"output_tokens":12},"last_token_usage":{"input_tokens":900,"cached_input_tokens":800,"output_tokens":12}}}})";
  const auto run = [&](std::string_view id, std::int64_t at) {
    return stamped(at, R"("type":"session_meta","payload":{"id":")" + std::string(id) + R"(","source":"exec"}})") +
           stamped(at + 1 * MS, R"("type":"turn_context","payload":{"model":"gpt-5-mini"}})") +
           stamped(at + 2 * MS, R"("type":"event_msg","payload":{"type":"user_message","message":"summarise"}})") +
           stamped(at + 900 * MS, answer);
  };
  const std::vector<platform::AgentSignal> running{{"codex", true, false, false}};
  const Tokens one_answer{100, 12, 800, 0, 0, 0};
  struct Case {
    std::string_view name;
    bool before_start;  // the files were there at the start, their answers came after
  };
  for (const Case c : {Case{"written after the start", false}, Case{"followed from their ends", true}}) {
    SCOPED_TRACE(c.name);
    testing::LogHome home;
    home.make_folder(".codex/sessions");
    const std::string names[] = {".codex/sessions/2025/06/01/rollout-2025-06-01T10-02-00-e-1.jsonl",
                                 ".codex/sessions/2025/06/01/rollout-2025-06-01T11-02-00-e-2.jsonl",
                                 ".codex/sessions/2025/06/01/rollout-2025-06-01T11-02-00-e-3.jsonl"};
    const std::int64_t runs[] = {T0, T0 + 60 * MIN, T0 + 60 * MIN + 2 * S};
    if (c.before_start)
      for (int i = 0; i < 3; ++i) home.append(names[i], run("e-" + std::to_string(i + 1), runs[i] - 3 * 60 * MIN));
    AgentLogs logs;
    logs.start(home.path(), testing::LogHome::no_env, T0 - 1 * MIN);
    for (int i = 0; i < 3; ++i) {
      home.append(names[i], c.before_start ? stamped(runs[i] + 900 * MS, answer) : run("e-" + std::to_string(i + 1), runs[i]));
      logs.read(runs[i] + 10 * S, 0, true, runs[i], running);
    }
    // A last listing finds the last file.
    logs.read(runs[2] + 1 * MIN, 0, true, runs[2], running);
    std::vector<TokenSum> want{{bucket_of(T0), "codex", c.before_start ? "" : "gpt-5-mini", one_answer, 0},
                               {bucket_of(T0 + 60 * MIN), "codex", c.before_start ? "" : "gpt-5-mini",
                                one_answer + one_answer, 0}};
    EXPECT_EQ(logs.take_tokens(), want);
  }
}

// The parent's and the child's files as the watcher finds them: the parent
// at a listing before the child's, both at one listing (read in whatever
// order the listing holds them), or the child alone.
TEST(CodexWatched, ForksAndSubAgentsCountEachTurnOnceInAnyReadingOrder) {
  enum class Order : std::uint8_t { ParentFirst, Together, ChildOnly };
  const std::string parent_path = ".codex/sessions/2025/06/01/rollout-2025-06-01T10-00-00-p-1.jsonl";
  const std::string child_path = ".codex/sessions/2025/06/01/rollout-2025-06-01T10-29-59-c-1.jsonl";
  const std::vector<platform::AgentSignal> running{{"codex", true, false, false}};
  const std::int64_t now = B0 + 45 * MIN;  // after every line of the files

  for (const ChildCase& c : CHILD_CASES) {
    for (Order order : {Order::ParentFirst, Order::Together, Order::ChildOnly}) {
      SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(static_cast<int>(order)));
      const ChildFile child = child_file(c);
      std::vector<TokenSum> want = order == Order::ChildOnly ? std::vector<TokenSum>{} : parent_sums();
      // Alone, a copy written anew hides an own turn begun and answered
      // within a second of it.
      for (std::size_t i = 0; i < child.own.size(); ++i)
        if (order != Order::ChildOnly || i > 0 || c.first_alone) add_turn(want, child.own[i]);

      testing::LogHome home;
      home.make_folder(".codex/sessions");
      AgentLogs logs;
      logs.start(home.path(), testing::LogHome::no_env, B0);
      std::int64_t at = now;
      if (order != Order::ChildOnly) home.append(parent_path, parent_file());
      if (order == Order::ParentFirst) {
        logs.read(at, 0, true, at, running);
        at += 10 * S;
      }
      home.append(child_path, child.text);
      logs.read(at, 0, true, at, running);
      // A last listing finds nothing new.
      logs.read(at + 10 * S, 0, true, at, running);

      EXPECT_EQ(logs.take_tokens(), want);
      EXPECT_FALSE(logs.unreadable(LogFormat::Codex));
    }
  }
}

}  // namespace
}  // namespace tracker_core::agent_logs::codex
