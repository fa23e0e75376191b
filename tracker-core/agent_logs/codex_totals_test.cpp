// Codex logs, line by line: running totals and their drops, token fields,
// a copied opening, models and the signs each entry gives. Forks, sub-agents,
// compactions, limits and watched files are in codex_test.cpp.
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

std::int64_t at(std::string_view time) { return *time_of(time); }

// ---- Running totals ----

constexpr std::string_view TOTALS = R"(
{"timestamp":"2025-06-01T10:00:00.000Z","type":"session_meta","payload":{"id":"s-1","source":"cli"}}
{"timestamp":"2025-06-01T10:00:01.000Z","type":"turn_context","payload":{"model":"gpt-5"}}
{"timestamp":"2025-06-01T10:00:02.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1000,"cached_input_tokens":600,"output_tokens":100,"reasoning_output_tokens":40},"last_token_usage":{"input_tokens":1000,"cached_input_tokens":600,"output_tokens":100,"reasoning_output_tokens":40}}}}
{"timestamp":"2025-06-01T10:00:02.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1000,"cached_input_tokens":600,"output_tokens":100,"reasoning_output_tokens":40},"last_token_usage":{"input_tokens":1000,"cached_input_tokens":600,"output_tokens":100,"reasoning_output_tokens":40}}}}
{"timestamp":"2025-06-01T10:00:03.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1500,"cached_input_tokens":900,"output_tokens":150,"reasoning_output_tokens":60},"last_token_usage":{"input_tokens":500,"cached_input_tokens":300,"output_tokens":50,"reasoning_output_tokens":20}}}}
{"timestamp":"2025-06-01T10:00:04.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1490,"cached_input_tokens":900,"output_tokens":150,"reasoning_output_tokens":60}}}}
{"timestamp":"2025-06-01T10:00:05.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1600,"cached_input_tokens":900,"output_tokens":150,"reasoning_output_tokens":60}}}}
{"timestamp":"2025-06-01T10:00:06.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1000,"cached_input_tokens":900,"output_tokens":150,"reasoning_output_tokens":60}}}}
{"timestamp":"2025-06-01T10:00:07.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1100,"cached_input_tokens":900,"output_tokens":150,"reasoning_output_tokens":60}}}}
{"timestamp":"2025-06-01T10:00:08.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1000,"cached_input_tokens":900,"output_tokens":150,"reasoning_output_tokens":60},"last_token_usage":{"input_tokens":60}}}}
{"timestamp":"2025-06-01T10:00:09.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1100,"cached_input_tokens":900,"output_tokens":150,"reasoning_output_tokens":60}}}}
{"timestamp":"2025-06-01T10:00:10.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":600,"cached_input_tokens":500,"output_tokens":150,"reasoning_output_tokens":60},"last_token_usage":{"input_tokens":70,"output_tokens":5}}}}
{"timestamp":"2025-06-01T10:00:11.000Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":30,"output_tokens":3}}}}
{"timestamp":"2025-06-01T10:00:12.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":0},"last_token_usage":null}}}
)";

TEST(CodexTotals, EachNewTotalCountsOnceAndDropsAreJudged) {
  Session s;
  const auto facts = replay(s, TOTALS);
  ASSERT_EQ(facts.size(), 14u);
  for (const auto& f : facts) ASSERT_TRUE(f);
  const auto usages = [&](std::size_t i) { return facts[i]->usages; };

  EXPECT_EQ(facts[0]->sign, Sign::Aside);
  EXPECT_EQ(facts[1]->model, "gpt-5");
  // The first total with its last turn.
  EXPECT_EQ(usages(2), (std::vector{usage("gpt-5", "s-1/1000.600.0.100.40/1000.600.0.100.40", tokens(400, 100, 600, 0, 40))}));
  EXPECT_EQ(facts[2]->time, at("2025-06-01T10:00:02.000Z"));
  EXPECT_EQ(facts[2]->sign, std::nullopt);
  // The same event again.
  EXPECT_TRUE(usages(3).empty());
  EXPECT_EQ(usages(4), (std::vector{usage("gpt-5", "s-1/1500.900.0.150.60/500.300.0.50.20", tokens(200, 50, 300, 0, 20))}));
  // Down by 10 of 1650: noise, the total stays at 1500.
  EXPECT_TRUE(usages(5).empty());
  EXPECT_EQ(usages(6), (std::vector{usage("gpt-5", "s-1/1600.900.0.150.60/0.0.0.0.0", tokens(100, 0, 0, 0, 0))}));
  // Down by 600: the new total is taken, nothing grew.
  EXPECT_TRUE(usages(7).empty());
  EXPECT_EQ(usages(8), (std::vector{usage("gpt-5", "s-1/1100.900.0.150.60/0.0.0.0.0", tokens(100, 0, 0, 0, 0))}));
  // Down by 100, within twice the last turn's 60: ignored, so the same total
  // next is no change.
  EXPECT_TRUE(usages(9).empty());
  EXPECT_TRUE(usages(10).empty());
  // Down by 500, beyond twice the last turn: the last turn counts.
  EXPECT_EQ(usages(11), (std::vector{usage("gpt-5", "s-1/600.500.0.150.60/70.0.0.5.0", tokens(70, 5, 0, 0, 0))}));
  // Only a last turn: counted without a key.
  EXPECT_EQ(usages(12), (std::vector{usage("gpt-5", std::nullopt, tokens(30, 3, 0, 0, 0))}));
  EXPECT_TRUE(usages(13).empty());
}

TEST(CodexTotals, FirstTotalWithoutLastTurnOnlySetsTheBase) {
  Session s;
  Info first{CodexTokens{1000, 0, 0, 100, 0}, std::nullopt, std::nullopt};
  EXPECT_EQ(s.count(first), std::nullopt);
  Info next{CodexTokens{1310, 200, 0, 140, 10}, std::nullopt, std::nullopt};
  EXPECT_EQ(s.count(next), (Counted{CodexTokens{310, 200, 0, 40, 10}, "1310.200.0.140.10/0.0.0.0.0"}));
  // A drop of exactly 2 % of 1450: ignored.
  Info drop{CodexTokens{1310 - 29, 200, 0, 140, 10}, std::nullopt, std::nullopt};
  EXPECT_EQ(s.count(drop), std::nullopt);
  EXPECT_EQ(s.count(next), std::nullopt) << "the total stayed";
  // One more token of drop is more than 2 %: taken as the new total.
  Info bigger_drop{CodexTokens{1310 - 30, 200, 0, 140, 10}, std::nullopt, std::nullopt};
  EXPECT_EQ(s.count(bigger_drop), std::nullopt);
  EXPECT_EQ(s.count(next), (Counted{CodexTokens{30, 0, 0, 0, 0}, "1310.200.0.140.10/0.0.0.0.0"}));
}

TEST(CodexTotals, HugeCountsSaturate) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  Session s;
  Info first{CodexTokens{max, 0, 0, max, 0}, CodexTokens{max, 0, 0, max, 0}, std::nullopt};
  ASSERT_TRUE(s.count(first));
  // d * 50 stops at the largest value instead of wrapping to a small one.
  Info drop{CodexTokens{1, 0, 0, 0, 0}, std::nullopt, std::nullopt};
  EXPECT_EQ(s.count(drop), std::nullopt);
  Info grown{CodexTokens{max, 5, 0, max, 0}, std::nullopt, std::nullopt};
  ASSERT_TRUE(s.count(grown)) << "the huge total was kept";
}

// ---- Token keys ----

TEST(CodexTokens, AliasesAndNormalising) {
  struct Case {
    std::string_view json;
    CodexTokens want;
    Tokens usage;
  };
  const Case cases[] = {
      {R"({"prompt_tokens":100,"completion_tokens":20,"cached_tokens":30})", {100, 30, 0, 20, 0}, tokens(70, 20, 30, 0, 0)},
      {R"({"input_tokens":100,"prompt_tokens":5})", {100, 0, 0, 0, 0}, tokens(100, 0, 0, 0, 0)},
      {R"({"input_tokens":100,"cached_input_tokens":50,"cache_read_input_tokens":70})", {100, 70, 0, 0, 0}, tokens(30, 0, 70, 0, 0)},
      {R"({"input_tokens":300,"cached_input_tokens":100,"cache_creation_input_tokens":500})", {300, 100, 200, 0, 0}, tokens(0, 0, 100, 200, 0)},
      {R"({"input_tokens":300,"cache_write_input_tokens":10,"cache_creation_input_tokens":500})", {300, 0, 10, 0, 0}, tokens(290, 0, 0, 10, 0)},
      {R"({"output_tokens":50,"reasoning_tokens":80})", {0, 0, 0, 50, 50}, tokens(0, 50, 0, 0, 50)},
      {R"({"output_tokens":50,"completion_tokens":9,"reasoning_output_tokens":5,"reasoning_tokens":40})", {0, 0, 0, 50, 5}, tokens(0, 50, 0, 0, 5)},
      {R"({"input_tokens":10,"cached_tokens":90})", {10, 10, 0, 0, 0}, tokens(0, 0, 10, 0, 0)},
      {R"({"input_tokens":null,"prompt_tokens":7})", {7, 0, 0, 0, 0}, tokens(7, 0, 0, 0, 0)},
      {R"([40,null,5])", {40, 5, 0, 0, 0}, tokens(35, 0, 5, 0, 0)},
  };
  for (const Case& c : cases) {
    auto v = line_parser().parse(c.json);
    ASSERT_TRUE(v) << c.json;
    CodexTokens got;
    ASSERT_TRUE(read_field(*v, got)) << c.json;
    EXPECT_EQ(got, c.want) << c.json;
    EXPECT_EQ(usage_of(got, "m", std::nullopt).tokens, c.usage) << c.json;
  }
}

TEST(CodexTokens, WrongCountsMakeTheLineUnreadable) {
  for (const char* count : {"-1", "1.5", "\"100\"", "1e3", "true", "1e400", "123456789012345678901234"}) {
    Session s;
    const std::string line = std::string(R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)") +
                             count + "}}}}";
    EXPECT_EQ(s.read(line), std::nullopt) << count;
  }
  Session s;
  auto f = s.read(std::string(
      R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":null,"output_tokens":4}}}})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->usages, (std::vector{usage(std::nullopt, std::nullopt, tokens(0, 4, 0, 0, 0))}));
}

// ---- Copied histories ----

// The parent's rollout, and a fork that copies it: the parent's
// "session_meta" right after the fork's own, then the parent's lines (one
// without a moment) written anew in one burst, then the fork's own lines, the
// first a millisecond after the copy.
constexpr std::string_view COPIED_PARENT = R"(
{"timestamp":"2025-06-01T09:00:00.000Z","type":"session_meta","payload":{"id":"s-0","source":"cli"}}
{"timestamp":"2025-06-01T09:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"fix the tests"}}
{"timestamp":"2025-06-01T09:00:05.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5000,"output_tokens":500}},"rate_limits":{"primary":{"used_percent":100}}}}
{"timestamp":"2025-06-01T09:00:05.000Z","type":"event_msg","payload":{"type":"agent_message","message":"no moment"}}
{"timestamp":"2025-06-01T09:00:06.000Z","type":"token_usage_record","payload":{"response_id":"r-9","usage":{"input_tokens":90}}}
{"timestamp":"2025-06-01T09:00:07.000Z","type":"event_msg","payload":{"type":"agent_message","message":"done"}}
)";
constexpr std::string_view COPYING_FORK = R"(
{"timestamp":"2025-06-01T10:00:00.000Z","type":"session_meta","payload":{"id":"s-2","forked_from_id":"s-0"}}
{"timestamp":"2025-06-01T10:00:00.001Z","type":"session_meta","payload":{"id":"s-0","source":"cli"}}
{"timestamp":"2025-06-01T10:00:00.002Z","type":"event_msg","payload":{"type":"user_message","message":"fix the tests"}}
{"timestamp":"2025-06-01T10:00:00.003Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5000,"output_tokens":500}},"rate_limits":{"primary":{"used_percent":100}}}}
{"type":"event_msg","payload":{"type":"agent_message","message":"no moment"}}
{"timestamp":"2025-06-01T10:00:00.004Z","type":"token_usage_record","payload":{"response_id":"r-9","usage":{"input_tokens":90}}}
{"timestamp":"2025-06-01T10:00:00.005Z","type":"event_msg","payload":{"type":"agent_message","message":"done"}}
{"timestamp":"2025-06-01T10:00:00.006Z","type":"event_msg","payload":{"type":"user_message","message":"next"}}
{"timestamp":"2025-06-01T10:00:00.006Z","type":"compacted","payload":{"compaction_response_id":"r-9"}}
{"timestamp":"2025-06-01T10:00:00.030Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5200,"output_tokens":550}},"rate_limits":{"primary":{"used_percent":100}}}}
)";

TEST(CodexCopied, TheCopyEndsWhereTheForksOwnLinesBeginHoweverSoon) {
  const fixtures::Rollouts files{COPIED_PARENT, COPYING_FORK};
  Session s = files.reader();
  const auto facts = replay(s, COPYING_FORK);
  ASSERT_EQ(facts.size(), 10u);
  for (const auto& f : facts) ASSERT_TRUE(f);
  EXPECT_EQ(facts[0]->sign, Sign::Aside) << "the session's own first line";
  for (std::size_t i : {1u, 2u, 3u, 4u, 5u, 6u}) {
    EXPECT_EQ(facts[i]->sign, std::nullopt) << i;
    EXPECT_FALSE(facts[i]->limit) << i;
    EXPECT_TRUE(facts[i]->usages.empty()) << i;
  }
  EXPECT_EQ(facts[2]->time, at("2025-06-01T10:00:00.002Z")) << "copied lines keep their moment";
  EXPECT_EQ(facts[7]->sign, Sign::Prompt) << "a millisecond after the copy";
  // The record was copied, so its compaction counts nothing.
  EXPECT_TRUE(facts[8]->usages.empty());
  // Counting goes on from the copied total; the limit was already reached.
  EXPECT_EQ(facts[9]->usages, (std::vector{usage(std::nullopt, "s-2/5200.0.0.550.0/0.0.0.0.0", tokens(200, 50, 0, 0, 0))}));
  EXPECT_FALSE(facts[9]->limit);
}

// A number too large for 64 bits and for a double where no field reads it
// leaves the line readable, and a copied line that holds one is still told
// from the parent's, however the white space around it was written.
TEST(CodexTokens, NumbersTooLargeWhereNoFieldReadsThem) {
  const std::string big = "123456789012345678901234";
  Session s;
  const auto f = s.read(
      R"({"type":"event_msg","ordinal":)" + big +
      R"(,"payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":100,"output_tokens":10,"total_tokens":)" +
      big + R"(},"last_token_usage":{"input_tokens":100,"output_tokens":10}},"rate_limits":{"primary":{"used_percent":20,"resets_at":1e400}}}})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->usages, (std::vector{usage(std::nullopt, "100.0.0.10.0/100.0.0.10.0", tokens(100, 10, 0, 0, 0))}));
  EXPECT_FALSE(f->limit);
  // A share of the limit is any number: this one is past 100 %.
  const auto full = s.read(std::string(
      R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"secondary":{"used_percent":1e400}}}})"));
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->limit);

  const auto with_big = [](std::string_view text, std::string_view written) {
    std::string out(text);
    const std::string done = R"("message":"done"})";
    out.replace(out.find(done), done.size(), R"("message":"done","seq":)" + std::string(written) + "}");
    return out;
  };
  const std::string parent = with_big(COPIED_PARENT, " 1e400 ");
  const std::string fork = with_big(COPYING_FORK, "1e400");
  const fixtures::Rollouts files{parent, fork};
  Session child = files.reader();
  const auto facts = replay(child, fork);
  ASSERT_EQ(facts.size(), 10u);
  ASSERT_TRUE(facts[6] && facts[7]);
  EXPECT_EQ(facts[6]->sign, std::nullopt) << "copied";
  EXPECT_EQ(facts[7]->sign, Sign::Prompt) << "the fork's own";
}

// Collects what the log gets while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::set_stdout(false);
    EXPECT_TRUE(log::open_file(folder_.path() / "log.txt"));
  }
  ~LogCapture() { log::close_file(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    std::ifstream in(folder_.path() / "log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t warnings() const {
    const std::string all = text();
    std::size_t n = 0;
    for (std::size_t at = all.find("[WARN]"); at != std::string::npos; at = all.find("[WARN]", at + 1)) ++n;
    return n;
  }

 private:
  tracker_core::testing::TempFolder folder_;
};

// A child's opening is copied while it repeats its parent's rollout, whatever
// its first lines are; a session that names no parent is its own from the
// start, and one that says its history is only referred to copies nothing.
// Which shapes are not known, and said.
TEST(CodexCopied, AChildsOpeningIsCopiedWhileItRepeatsItsParent) {
  constexpr std::string_view FORK = R"({"id":"c-1","forked_from_id":"p-1"})";
  constexpr std::string_view SUB_AGENT =
      R"({"id":"c-1","source":{"subagent":{"thread_spawn":{"parent_thread_id":"p-1","depth":1}}}})";
  constexpr std::string_view PARENT = R"({"id":"p-1","source":"cli"})";
  const auto meta = [](std::string_view time, std::string_view payload) {
    return R"({"timestamp":"2025-06-01T10:00:)" + std::string(time) + R"(Z","type":"session_meta","payload":)" +
           std::string(payload) + "}\n";
  };
  // The parent's rollout: its "session_meta" and one line, which the child
  // repeats a millisecond after its first lines, then its own line at once.
  constexpr std::string_view REPEATED = R"("type":"event_msg","payload":{"type":"agent_message","message":"from p-1"}})";
  const std::string parent = meta("00.000", PARENT) + R"({"timestamp":"2025-06-01T09:30:00.000Z",)" +
                             std::string(REPEATED) + "\n";
  struct Case {
    std::string_view first;
    std::optional<std::string_view> second;  // a "session_meta" payload right after
    bool repeated_counts;
    bool warned;
  };
  const Case cases[] = {
      // A fork or sub-agent, whether or not its parent's "session_meta" heads
      // the copy.
      {FORK, std::nullopt, false, false},
      {SUB_AGENT, std::nullopt, false, false},
      {R"({"id":"c-1","parent_thread_id":"p-1"})", std::nullopt, false, false},
      {FORK, PARENT, false, false},
      {SUB_AGENT, PARENT, false, false},
      // A child whose history stays in its parent's file copies nothing.
      {R"({"id":"c-1","forked_from_id":"p-1","forked_from_ordinal_exclusive":7})", std::nullopt, true, false},
      {R"({"id":"c-1","forked_from_id":"p-1","history_base":{"thread_id":"p-1"}})", std::nullopt, true, false},
      // A parent that was itself a copying fork.
      {FORK, R"({"id":"p-1","forked_from_id":"g-1"})", false, false},
      // Copies of a session other than the named parent, or in a session that
      // names none: copied all the same, and said once.
      {FORK, R"({"id":"x-1"})", false, true},
      {R"({"id":"c-1","forked_from_id":""})", PARENT, false, true},
      {R"({"id":"c-1","source":{"subagent":{"thread_spawn":{"parent_thread_id":5}}}})", PARENT, false, true},
      {R"({"id":"c-1","source":"exec"})", PARENT, false, true},
      // The session's own "session_meta" again before any copied line
      // changes nothing.
      {FORK, FORK, false, false},
      {R"({"id":"c-1","source":"exec"})", R"({"id":"c-1"})", true, false},
      // A further one without an id starts a new session, and is said.
      {R"({"id":"c-1"})", R"({"forked_from_id":"p-1"})", false, true},
      {FORK, R"({"source":"exec"})", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + std::string(c.second.value_or("")));
    std::string child = meta("00.000", c.first);
    if (c.second) child += meta("00.001", *c.second);
    child += R"({"timestamp":"2025-06-01T10:00:00.002Z",)" + std::string(REPEATED) + "\n";
    child += R"({"timestamp":"2025-06-01T10:00:00.003Z","type":"event_msg","payload":{"type":"turn_aborted"}})" "\n";
    const LogCapture log;
    const fixtures::Rollouts files{parent, child};
    Session s = files.reader();
    const auto facts = replay(s, child);
    ASSERT_EQ(facts.size(), c.second ? 4u : 3u);
    for (const auto& f : facts) ASSERT_TRUE(f);
    EXPECT_EQ(facts[facts.size() - 2]->sign, c.repeated_counts ? std::optional(Sign::Reply) : std::nullopt);
    EXPECT_EQ(facts.back()->sign, Sign::Interrupted) << "the child's own line, a millisecond later";
    EXPECT_EQ(log.warnings(), c.warned ? 1u : 0u) << log.text();
  }
}

// The parent's rollout as it stood when the child was made: a line the
// parent wrote later is no part of the copy, even where the child's own line
// holds the same; one that reached the parent's file a moment after the
// child was made (each file has its writer) still is.
TEST(CodexCopied, TheParentAsItStoodWhenTheChildWasMade) {
  const auto line = [](std::string_view moment, std::string_view rest) {
    return R"({"timestamp":"2025-06-01T)" + std::string(moment) + R"(Z",)" + std::string(rest) + "}\n";
  };
  constexpr std::string_view SPLIT = R"("type":"event_msg","payload":{"type":"user_message","message":"split"})";
  constexpr std::string_view SPAWN = R"("type":"response_item","payload":{"type":"function_call","name":"spawn_agent"})";
  constexpr std::string_view TASK = R"("type":"event_msg","payload":{"type":"user_message","message":"check"})";
  struct Case {
    std::string_view name;
    std::string_view spawn_at;  // when the parent's last copied line reached its file
    std::string_view task_at;   // when the parent wrote what the child's own first line holds
  };
  const Case cases[] = {
      {"in order", "10:00:04.900", "10:00:09.000"},
      {"the parent's line written 300 ms late", "10:00:05.300", "10:00:09.000"},
      {"the same words in the parent a second and a half later", "10:00:04.900", "10:00:06.500"},
      {"the same words in the parent days later", "10:00:04.900", "13:00:00.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string parent = line("10:00:00.000", R"("type":"session_meta","payload":{"id":"p-1"})") +
                               line("10:00:01.000", SPLIT) + line(c.spawn_at, SPAWN) + line(c.task_at, TASK);
    const std::string child =
        line("10:00:05.000", R"("type":"session_meta","payload":{"id":"c-1","forked_from_id":"p-1"})") +
        line("10:00:05.001", SPLIT) + line("10:00:05.002", SPAWN) + line("10:00:05.003", TASK);
    const fixtures::Rollouts files{parent, child};
    Session s = files.reader();
    const auto facts = replay(s, child);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_EQ(facts[1]->sign, std::nullopt) << "copied";
    EXPECT_EQ(facts[2]->sign, std::nullopt) << "copied";
    EXPECT_EQ(facts[3]->sign, Sign::Prompt) << "the child's own";
  }
}

TEST(CodexCopied, OneWarningPerFile) {
  const LogCapture log;
  Session s;
  for (const char* line : {
           R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"session_meta","payload":{"id":"c-1","source":"exec"}})",
           R"({"timestamp":"2025-06-01T10:00:01.000Z","type":"event_msg","payload":{"type":"turn_aborted"}})",
           R"({"timestamp":"2025-06-01T10:00:02.000Z","type":"session_meta","payload":{"id":"x-1"}})",
           R"({"timestamp":"2025-06-01T10:00:03.000Z","type":"session_meta","payload":{"id":"c-1"}})",
           R"({"timestamp":"2025-06-01T10:00:04.000Z","type":"session_meta","payload":{}})",
       })
    ASSERT_TRUE(s.read(std::string(line))) << line;
  EXPECT_EQ(log.warnings(), 1u) << log.text();
  EXPECT_NE(log.text().find("[tracker_core::agent_logs::codex][WARN] Codex rollout of session c-1 "), std::string::npos)
      << log.text();
  Session other;
  ASSERT_TRUE(other.read(std::string(
      R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"session_meta","payload":{"id":"c-2","source":"exec"}})")));
  ASSERT_TRUE(other.read(std::string(
      R"({"timestamp":"2025-06-01T10:00:02.000Z","type":"session_meta","payload":{"id":"x-1"}})")));
  EXPECT_EQ(log.warnings(), 2u) << "each file says it once";
}

// Without the parent's rollout, a copy's end is told by what Codex writes
// after a copy, then by the copy's shape (a child made by its parent's call
// copies the parent's turn that is still open), then by the moments, turn by
// turn: a copy that kept its parent's moments is older than the child, one
// written anew is a burst whose turns each begin within a second of the line
// before and are written within a second. A copied turn the moments take
// for the child's own (a writer that stalled) gives its prompt late, on the
// line that told it.
TEST(CodexCopied, WithoutTheParentsFileTheShapeAndTheMomentsTellWhereACopyEnds) {
  // A line of a given kind, at a moment ("" for none).
  const auto line = [](char kind, std::string_view moment) {
    std::string body;
    switch (kind) {
      case 'T': body = R"("type":"turn_context","payload":{"model":"gpt-5"})"; break;
      case 'P': body = R"("type":"event_msg","payload":{"type":"user_message","message":"go"})"; break;
      case 'R': body = R"("type":"response_item","payload":{"type":"reasoning","summary":[]})"; break;
      case 'E': body = R"("type":"event_msg","payload":{"type":"task_complete"})"; break;
      case 'S': body = R"("type":"event_msg","payload":{"type":"task_started","turn_id":"t"})"; break;
      case 'C': body = R"("type":"compacted","payload":{"message":"summary"})"; break;
      case 'M': body = R"("type":"session_meta","payload":{"id":"c-1","forked_from_id":"p-1"})"; break;
      case 'F': body = R"("type":"fork_reference","payload":{"rollout_path":"/r/p-1.jsonl","nth_user_message":2})"; break;
      case 'O':
        body = R"("type":"response_item","payload":{"type":"function_call_output","call_id":"call-1","output":"You are the newly spawned agent. The prior conversation history was forked from your parent agent."})";
        break;
    }
    std::string text = "{";
    if (!moment.empty()) text += R"("timestamp":"2025-06-01T)" + std::string(moment) + R"(Z",)";
    return text + body + "}";
  };
  const std::string fork = R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"session_meta","payload":{"id":"c-1","forked_from_id":"p-1"}})";
  const std::string unstamped_fork = R"({"type":"session_meta","payload":{"id":"c-1","forked_from_id":"p-1"}})";
  using L = std::pair<char, std::string_view>;
  // What a line gives: '-' nothing (copied), else its own sign, 'p' a prompt
  // given late for the turn it told.
  struct Case {
    std::string_view name;
    std::string first;
    std::vector<L> lines;
    std::string_view gives;
  };
  const Case cases[] = {
      {"kept moments",
       fork,
       {{'T', "09:00:00.000"}, {'P', "09:00:00.001"}, {'R', ""}, {'E', "09:00:00.500"}, {'T', "10:00:00.001"},
        {'P', "10:00:00.002"}, {'P', "13:00:00.000"}},
       "----TPP"},
      {"kept moments, the child's clock stepped back to before the copy's last line",
       fork,
       {{'T', "09:00:00.000"}, {'P', "09:00:00.001"}, {'E', "09:30:00.000"}, {'T', "09:10:00.000"}, {'P', "09:10:00.001"}},
       "---TP"},
      {"kept moments, the parent's clock stepped back inside a copied turn",
       fork,
       {{'T', "09:00:00.000"}, {'P', "09:30:00.000"}, {'R', "09:10:00.000"}, {'E', "09:10:00.100"}, {'T', "09:50:00.000"}},
       "-----"},
      // The child's start unknown: read as written anew.
      {"kept moments, unstamped start",
       unstamped_fork,
       {{'T', "09:00:00.000"}, {'P', "09:00:00.500"}, {'T', "10:00:00.001"}, {'P', "13:00:00.000"}},
       "--TP"},
      {"written anew",
       fork,
       {{'T', "10:00:00.001"}, {'P', ""}, {'E', "10:00:00.002"}, {'T', "13:00:00.000"}, {'P', "13:00:00.001"}},
       "---TP"},
      {"written anew, a turn begun a second after the line before",
       fork,
       {{'T', "10:00:00.001"}, {'P', "10:00:00.002"}, {'E', "10:00:00.003"}, {'T', "10:00:01.002"}, {'P', "10:00:01.003"},
        {'E', "10:00:01.004"}, {'T', "10:00:02.004"}, {'P', "10:00:02.005"}},
       "------TP"},
      // A clock stepped back within a second keeps the burst going; stepped
      // an hour back, it is no copy's.
      {"written anew, the clock stepped back inside the burst",
       fork,
       {{'T', "10:00:00.001"}, {'P', "09:59:59.500"}, {'E', "09:59:59.501"}, {'T', "10:00:00.300"}, {'E', "10:00:00.301"},
        {'T', "10:00:05.000"}},
       "-----T"},
      {"written anew, the clock stepped back an hour on the child's turn",
       fork,
       {{'T', "10:00:00.001"}, {'P', "10:00:00.002"}, {'E', "10:00:00.003"}, {'T', "09:00:00.004"}, {'P', "09:00:00.005"}},
       "---TP"},
      // A copied turn whose writer stalled: taken for the child's own, the
      // turns after it copied again.
      {"written anew, a stall inside a copied turn",
       fork,
       {{'T', "10:00:00.001"}, {'P', "10:00:00.002"}, {'R', "10:00:01.500"}, {'E', "10:00:01.501"}, {'T', "10:00:01.502"},
        {'P', "10:00:01.503"}, {'E', "10:00:01.504"}},
       "--pE---"},
      // Nothing copied: the child's own turn at once, at a model's pace.
      {"a child that copied nothing",
       fork,
       {{'T', "10:00:00.001"}, {'P', "10:00:00.002"}, {'R', "10:00:00.300"}, {'R', "10:00:00.700"}, {'R', "10:00:01.100"},
        {'E', "10:00:01.400"}},
       "----pE"},
      {"resumed",
       fork,
       {{'T', "10:00:00.001"}, {'P', "13:00:00.000"}, {'M', "13:00:01.000"}, {'P', "13:00:02.000"}},
       "-PMP"},
      // The copy ends inside the parent's turn that made the child, however
      // its lines are stamped.
      {"the copy's shape",
       fork,
       {{'T', "10:00:00.001"}, {'P', "10:00:00.002"}, {'E', "10:00:00.003"}, {'T', "10:00:00.004"}, {'P', "10:00:00.005"},
        {'R', "10:00:00.006"}, {'T', "10:00:00.007"}, {'P', "10:00:00.008"}},
       "------TP"},
      {"the copy's shape, kept moments, the child's turn stamped before it began",
       fork,
       {{'T', "09:00:00.000"}, {'P', "09:00:01.000"}, {'E', "09:00:02.000"}, {'T', "09:30:00.000"}, {'P', "09:30:01.000"},
        {'R', "09:30:02.000"}, {'T', "09:59:00.000"}, {'P', "09:59:00.001"}},
       "------TP"},
      // Newer rollouts begin a turn with its start, its prompt, then its
      // context.
      {"the copy's shape, turns begun with their start",
       fork,
       {{'S', "10:00:00.001"}, {'P', "10:00:00.002"}, {'T', "10:00:00.003"}, {'E', "10:00:00.004"}, {'S', "10:00:00.005"},
        {'P', "10:00:00.006"}, {'T', "10:00:00.007"}, {'R', "10:00:00.008"}, {'S', "10:00:00.009"}, {'P', "10:00:00.010"},
        {'T', "10:00:00.011"}},
       "---------PT"},
      // A compaction inside a turn restates the turn's context: no turn of
      // its own.
      {"the copy's shape, a compaction inside the open turn",
       fork,
       {{'T', "10:00:00.001"}, {'P', "10:00:00.002"}, {'E', "10:00:00.003"}, {'T', "10:00:00.004"}, {'P', "10:00:00.005"},
        {'R', "10:00:00.006"}, {'C', "10:00:00.007"}, {'T', "10:00:00.008"}, {'R', "10:00:00.009"}, {'T', "10:00:00.010"},
        {'P', "10:00:00.011"}},
       "---------TP"},
      // A history that never says its turns end says nothing by its shape.
      {"no turn ends",
       fork,
       {{'T', "10:00:00.001"}, {'P', "10:00:00.002"}, {'R', "10:00:00.003"}, {'T', "10:00:00.004"}, {'P', "10:00:00.005"}},
       "-----"},
      // What Codex writes after a copy: the reference to the parent's
      // rollout, the output of the call that spawned the child.
      {"a reference to the parent's rollout",
       fork,
       {{'T', "10:00:00.001"}, {'P', "10:00:00.002"}, {'F', "10:00:00.003"}, {'T', "10:00:00.004"}, {'P', "10:00:00.005"}},
       "--ATP"},
      {"the spawned agent's call output",
       fork,
       {{'T', "10:00:00.001"}, {'P', "10:00:00.002"}, {'O', "10:00:00.003"}, {'T', "10:00:00.004"}, {'P', "10:00:00.005"}},
       "--ATP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.lines.size(), c.gives.size());
    const LogCapture log;
    Session s;
    ASSERT_TRUE(s.read(c.first));
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const auto f = s.read(line(c.lines[i].first, c.lines[i].second));
      ASSERT_TRUE(f) << i;
      std::optional<Sign> want;
      switch (c.gives[i]) {
        case 'T': case 'M': case 'A': want = Sign::Aside; break;
        case 'P': case 'p': want = Sign::Prompt; break;
        case 'E': want = Sign::Reply; break;
      }
      EXPECT_EQ(f->sign, want) << i;
    }
    EXPECT_NE(log.text().find("copies the history of session p-1, whose rollout is not found"), std::string::npos)
        << log.text();
  }
}

constexpr std::string_view FAST = R"(
{"timestamp":"2025-06-01T10:00:00.000Z","type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"service_tier":"priority"}}}
{"timestamp":"2025-06-01T10:00:01.000Z","type":"turn_context","payload":{"model":"model a","model_name":"model-a"}}
{"timestamp":"2025-06-01T10:00:02.000Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":10}}}}
{"timestamp":"2025-06-01T10:00:03.000Z","type":"event_msg","payload":{"type":"token_count","model":"model-b","info":{"model":"model-c","last_token_usage":{"input_tokens":10}}}}
{"timestamp":"2025-06-01T10:00:04.000Z","type":"event_msg","payload":{"type":"token_count","model":"bad model","info":{"model":"model-c","last_token_usage":{"input_tokens":10}}}}
{"timestamp":"2025-06-01T10:00:05.000Z","type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"service_tier":null}}}
{"timestamp":"2025-06-01T10:00:06.000Z","type":"event_msg","payload":{"type":"agent_message","message":"hi"}}
{"timestamp":"2025-06-01T10:00:07.000Z","type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"service_tier":"flex"}}}
{"timestamp":"2025-06-01T10:00:08.000Z","type":"event_msg","payload":{"type":"agent_message","message":"hi"}}
{"timestamp":"2025-06-01T10:00:09.000Z","type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"service_tier":"fast"}}}
{"timestamp":"2025-06-01T10:00:10.000Z","type":"session_meta","payload":{}}
{"timestamp":"2025-06-01T10:00:11.000Z","type":"event_msg","payload":{"type":"agent_message","message":"hi"}}
)";

TEST(CodexModels, FastTierAndModelChoice) {
  Session s;
  const auto facts = replay(s, FAST);
  ASSERT_EQ(facts.size(), 12u);
  EXPECT_EQ(facts[0]->sign, std::nullopt);
  EXPECT_EQ(facts[1]->model, "model-a-fast") << "a model with a space is passed over";
  EXPECT_EQ(facts[2]->usages.at(0).model, "model-a-fast");
  EXPECT_EQ(facts[3]->usages.at(0).model, "model-b-fast");
  EXPECT_EQ(facts[4]->usages.at(0).model, "model-a-fast") << "a refused payload model falls back to the session's";
  EXPECT_EQ(facts[6]->model, "model-a-fast") << "a null tier leaves fast mode";
  EXPECT_EQ(facts[8]->model, "model-a");
  EXPECT_EQ(facts[10]->model, "model-a-fast") << "the moment before the session begins";
  EXPECT_EQ(facts[11]->model, "model-a") << "a new session is not fast, the model stays";
}

TEST(CodexSigns, ByEntryAndPayloadType) {
  struct Case {
    std::string_view type;
    std::string_view payload;
    std::optional<Sign> sign;
    bool ends_turn;
  };
  const Case cases[] = {
      {"event_msg", R"({"type":"user_message","message":"please fix"})", Sign::Prompt, 0},
      {"event_msg", R"({"type":"user_message"})", Sign::Prompt, 0},
      {"event_msg", R"({"type":"user_message","message":["x"]})", Sign::Prompt, 0},
      {"event_msg", R"({"type":"user_message","message":"<environment_context>cwd</environment_context>"})", Sign::Aside, 0},
      {"event_msg", R"({"type":"turn_aborted"})", Sign::Interrupted, 0},
      {"event_msg", R"({"type":"agent_message","message":"working on it"})", Sign::Reply, 0},
      {"event_msg", R"({"type":"task_complete"})", Sign::Reply, 1},
      {"event_msg", R"({"type":"turn_complete"})", Sign::Reply, 1},
      {"event_msg", R"({"type":"agent_reasoning"})", Sign::Thinking, 0},
      {"event_msg", R"({"type":"exec_command_begin"})", std::nullopt, 0},
      {"event_msg", R"({})", std::nullopt, 0},
      {"response_item", R"({"type":"reasoning"})", Sign::Thinking, 0},
      {"response_item", R"({"type":"function_call"})", Sign::ToolCall, 0},
      {"response_item", R"({"type":"custom_tool_call"})", Sign::ToolCall, 0},
      {"response_item", R"({"type":"local_shell_call"})", Sign::ToolCall, 0},
      {"response_item", R"({"type":"function_call_output"})", Sign::ToolResult, 0},
      {"response_item", R"({"type":"custom_tool_call_output"})", Sign::ToolResult, 0},
      {"response_item", R"({"type":"message"})", std::nullopt, 0},
      {"turn_context", R"({})", Sign::Aside, 0},
      {"something_new", R"({})", Sign::Aside, 0},
  };
  for (const Case& c : cases) {
    Session s;
    auto f = s.read(R"({"type":")" + std::string(c.type) + R"(","payload":)" + std::string(c.payload) + "}");
    ASSERT_TRUE(f) << c.payload;
    EXPECT_EQ(f->sign, c.sign) << c.type << " " << c.payload;
    EXPECT_EQ(f->reply_end, c.ends_turn ? ReplyEnd::EndsTurn : ReplyEnd::GoesOn) << c.payload;
    EXPECT_EQ(f->prompt_from, PromptFrom::Typed) << c.payload;
    EXPECT_FALSE(f->side);
  }
}
}  // namespace
}  // namespace tracker_core::agent_logs::codex
