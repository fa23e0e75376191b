#include "tracker-core/agent_logs/codex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracker-core/agent_logs/formats.h"
#include "tracker-core/agent_logs/testing/log_home.h"
#include "tracker-core/agent_logs/testing/replay.h"
#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/clock.h"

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
  EXPECT_EQ(usages(2), (std::vector{usage("gpt-5", "1000.600.0.100.40/1000.600.0.100.40", tokens(400, 100, 600, 0, 40))}));
  EXPECT_EQ(facts[2]->time, at("2025-06-01T10:00:02.000Z"));
  EXPECT_EQ(facts[2]->sign, std::nullopt);
  // The same event again.
  EXPECT_TRUE(usages(3).empty());
  EXPECT_EQ(usages(4), (std::vector{usage("gpt-5", "1500.900.0.150.60/500.300.0.50.20", tokens(200, 50, 300, 0, 20))}));
  // Down by 10 of 1650: noise, the total stays at 1500.
  EXPECT_TRUE(usages(5).empty());
  EXPECT_EQ(usages(6), (std::vector{usage("gpt-5", "1600.900.0.150.60/0.0.0.0.0", tokens(100, 0, 0, 0, 0))}));
  // Down by 600: the new total is taken, nothing grew.
  EXPECT_TRUE(usages(7).empty());
  EXPECT_EQ(usages(8), (std::vector{usage("gpt-5", "1100.900.0.150.60/0.0.0.0.0", tokens(100, 0, 0, 0, 0))}));
  // Down by 100, within twice the last turn's 60: ignored, so the same total
  // next is no change.
  EXPECT_TRUE(usages(9).empty());
  EXPECT_TRUE(usages(10).empty());
  // Down by 500, beyond twice the last turn: the last turn counts.
  EXPECT_EQ(usages(11), (std::vector{usage("gpt-5", "600.500.0.150.60/70.0.0.5.0", tokens(70, 5, 0, 0, 0))}));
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
  for (const char* count : {"-1", "1.5", "\"100\"", "1e3", "true"}) {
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

// ---- Inherited history ----

constexpr std::string_view FORKED = R"(
{"timestamp":"2025-06-01T10:00:00.000Z","type":"session_meta","payload":{"id":"s-2","forked_from_id":"s-0"}}
{"timestamp":"2025-06-01T10:00:00.200Z","type":"event_msg","payload":{"type":"user_message","message":"fix the tests"}}
{"timestamp":"2025-06-01T10:00:00.900Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5000,"output_tokens":500}},"rate_limits":{"primary":{"used_percent":100}}}}
{"type":"event_msg","payload":{"type":"agent_message","message":"no moment"}}
{"timestamp":"2025-06-01T10:00:01.500Z","type":"token_usage_record","payload":{"response_id":"r-9","usage":{"input_tokens":90}}}
{"timestamp":"2025-06-01T10:00:02.499Z","type":"event_msg","payload":{"type":"agent_message","message":"done"}}
{"timestamp":"2025-06-01T10:00:03.499Z","type":"event_msg","payload":{"type":"user_message","message":"next"}}
{"timestamp":"2025-06-01T10:00:03.600Z","type":"compacted","payload":{"compaction_response_id":"r-9"}}
{"timestamp":"2025-06-01T10:00:04.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5200,"output_tokens":550}},"rate_limits":{"primary":{"used_percent":100}}}}
)";

TEST(CodexInherited, CopiedHistoryIsSkippedUntilAGapOfASecond) {
  Session s;
  const auto facts = replay(s, FORKED);
  ASSERT_EQ(facts.size(), 9u);
  for (const auto& f : facts) ASSERT_TRUE(f);
  EXPECT_EQ(facts[0]->sign, Sign::Aside) << "the session's own first line";
  for (std::size_t i : {1u, 2u, 3u, 4u, 5u}) {
    EXPECT_EQ(facts[i]->sign, std::nullopt) << i;
    EXPECT_FALSE(facts[i]->limit) << i;
    EXPECT_TRUE(facts[i]->usages.empty()) << i;
  }
  EXPECT_EQ(facts[1]->time, at("2025-06-01T10:00:00.200Z")) << "skipped lines keep their moment";
  // 999 ms after the last skipped line is still copied; 1000 ms is the
  // session's own.
  EXPECT_EQ(facts[6]->sign, Sign::Prompt);
  // The record was skipped whole, so its compaction counts nothing.
  EXPECT_TRUE(facts[7]->usages.empty());
  // Counting resumes from the inherited total; the limit was already reached.
  EXPECT_EQ(facts[8]->usages, (std::vector{usage(std::nullopt, "5200.0.0.550.0/0.0.0.0.0", tokens(200, 50, 0, 0, 0))}));
  EXPECT_FALSE(facts[8]->limit);
}

TEST(CodexInherited, WhichSessionsAreForks) {
  struct Case {
    std::string_view payload;
    bool inherited;
  };
  const Case cases[] = {
      {R"({"forked_from_id":"s-0"})", true},
      {R"({"forked_from_id":""})", false},
      {R"({"forked_from_id":null})", false},
      {R"({"source":{"subagent":{"thread_spawn":{"parent_thread_id":"t-1"}}}})", true},
      {R"({"source":{"subagent":{"thread_spawn":{"parent_thread_id":""}}}})", false},
      {R"({"source":{"subagent":{"thread_spawn":{"parent_thread_id":5}}}})", false},
      {R"({"source":{"subagent":"review"}})", false},
      {R"({"source":"exec"})", false},
  };
  for (const Case& c : cases) {
    Session s;
    ASSERT_TRUE(s.read("{\"timestamp\":\"2025-06-01T10:00:00.000Z\",\"type\":\"session_meta\",\"payload\":" +
                       std::string(c.payload) + "}"))
        << c.payload;
    auto f = s.read(std::string(
        R"({"timestamp":"2025-06-01T10:00:00.100Z","type":"event_msg","payload":{"type":"turn_aborted"}})"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sign, c.inherited ? std::nullopt : std::optional(Sign::Interrupted)) << c.payload;
  }
}

TEST(CodexInherited, UnknownStartTakesTheFirstMoment) {
  Session s;
  ASSERT_TRUE(s.read(std::string(R"({"type":"session_meta","payload":{"forked_from_id":"s-0"}})")));
  const std::string abort_at_0 =
      R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"event_msg","payload":{"type":"turn_aborted"}})";
  const std::string abort_no_time = R"({"type":"event_msg","payload":{"type":"turn_aborted"}})";
  const std::string abort_at_5 =
      R"({"timestamp":"2025-06-01T10:00:05.000Z","type":"event_msg","payload":{"type":"turn_aborted"}})";
  EXPECT_EQ(s.read(abort_at_0)->sign, std::nullopt);
  EXPECT_EQ(s.read(abort_no_time)->sign, std::nullopt);
  EXPECT_EQ(s.read(abort_at_5)->sign, Sign::Interrupted);
  EXPECT_EQ(s.read(abort_no_time)->sign, Sign::Interrupted) << "the fork's history has ended";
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

constexpr std::int64_t S = 1000;
constexpr std::int64_t B0 = 1'748'772'000'000;  // 2025-06-01T10:00:00Z, a quarter hour's start
constexpr std::int64_t T0 = B0 + 120 * S;

std::string stamped(std::int64_t at, std::string_view rest) {
  return R"({"timestamp":")" + iso_utc(at) + "\"," + std::string(rest) + "\n";
}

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

}  // namespace
}  // namespace tracker_core::agent_logs::codex
