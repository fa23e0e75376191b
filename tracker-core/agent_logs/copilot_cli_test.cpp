#include "tracker-core/agent_logs/copilot_cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracker-core/agent_logs/formats.h"
#include "tracker-core/agent_logs/testing/log_home.h"
#include "tracker-core/agent_logs/testing/replay.h"
#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/clock.h"

namespace tracker_core::agent_logs::copilot_cli {
namespace {

using agent_logs::testing::replay;
using agent_logs::testing::usage;
using agent_logs::testing::tokens;

std::string shutdown(std::string_view metrics, std::string_view more = "") {
  return R"({"type":"session.shutdown","timestamp":"2025-06-01T10:30:00.000Z","data":{"modelMetrics":)" +
         std::string(metrics) + std::string(more) + "}}";
}

std::string model_a(std::uint64_t input, std::uint64_t read, std::uint64_t write, std::uint64_t output,
                    std::uint64_t reasoning) {
  return R"({"model-a":{"requests":{"count":3},"usage":{"inputTokens":)" + std::to_string(input) +
         R"(,"cacheReadTokens":)" + std::to_string(read) + R"(,"cacheWriteTokens":)" + std::to_string(write) +
         R"(,"outputTokens":)" + std::to_string(output) + R"(,"reasoningTokens":)" + std::to_string(reasoning) + "}}}";
}

// ---- Reply tokens ----

constexpr std::string_view REPLIES = R"(
{"type":"session.start","timestamp":"2025-06-01T10:00:00.000Z","data":{"sessionId":"c-1","selectedModel":"model-a"}}
{"type":"user.message","timestamp":"2025-06-01T10:00:01.000Z","data":{"content":"add a test"}}
{"type":"assistant.message","timestamp":"2025-06-01T10:00:05.000Z","data":{"messageId":"m-1","model":"model-a","content":"Adding it.","outputTokens":120}}
{"type":"assistant.message","timestamp":"2025-06-01T10:00:06.000Z","data":{"messageId":"m-1","model":"model-a","content":"Adding it now.","outputTokens":150}}
{"type":"assistant.message","timestamp":"2025-06-01T10:00:07.000Z","data":{"messageId":"m-2","model":"model-a","outputTokens":0,"toolRequests":[{"name":"bash"}]}}
{"type":"assistant.message","timestamp":"2025-06-01T10:00:08.000Z","data":{"messageId":"m 3","model":"model a","outputTokens":9,"toolRequests":[]}}
{"type":"tool.execution_start","timestamp":"2025-06-01T10:00:09.000Z","data":{"toolCallId":"t-1","parentToolCallId":"t-0"}}
{"type":"tool.execution_complete","timestamp":"2025-06-01T10:00:10.000Z","data":{"toolCallId":"t-1","parentToolCallId":null}}
{"type":"assistant.message","timestamp":"2025-06-01T10:00:11.000Z"}
)";

TEST(CopilotReplies, OutputTokensPerReplyKeyedByMessage) {
  Session s;
  const auto facts = replay(s, REPLIES);
  ASSERT_EQ(facts.size(), 9u);
  for (const auto& f : facts) ASSERT_TRUE(f);
  EXPECT_EQ(facts[0]->sign, Sign::Aside);
  EXPECT_EQ(facts[1]->sign, Sign::Prompt);
  EXPECT_EQ(facts[1]->prompt_from, PromptFrom::Typed);
  EXPECT_EQ(facts[2]->usages, (std::vector{usage("model-a", "m-1", tokens(0, 120, 0, 0, 0))}));
  EXPECT_EQ(facts[2]->sign, Sign::Reply);
  EXPECT_EQ(facts[2]->model, "model-a");
  // Written again as the reply grew: the same key, so the counter adds 30.
  EXPECT_EQ(facts[3]->usages, (std::vector{usage("model-a", "m-1", tokens(0, 150, 0, 0, 0))}));
  EXPECT_TRUE(facts[4]->usages.empty());
  EXPECT_EQ(facts[4]->sign, Sign::ToolCall);
  EXPECT_EQ(facts[5]->usages, (std::vector{usage(std::nullopt, std::nullopt, tokens(0, 9, 0, 0, 0))}));
  EXPECT_EQ(facts[5]->sign, Sign::Reply);
  EXPECT_EQ(facts[6]->sign, Sign::ToolCall);
  EXPECT_TRUE(facts[6]->side);
  EXPECT_EQ(facts[7]->sign, Sign::ToolResult);
  EXPECT_FALSE(facts[7]->side);
  EXPECT_EQ(facts[8]->sign, Sign::Reply);
  EXPECT_EQ(facts[8]->time, *time_of("2025-06-01T10:00:11.000Z"));
}

// ---- Shutdown totals ----

TEST(CopilotShutdown, AStartedFileCountsItsFirstShutdownInFull) {
  Session s;
  ASSERT_TRUE(s.read(std::string(R"({"type":"session.start","data":{}})")));
  auto f = s.read(shutdown(model_a(5000, 3000, 500, 400, 100)));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sign, Sign::Aside);
  EXPECT_EQ(f->usages, (std::vector{usage("model-a", std::nullopt, tokens(1500, 400, 3000, 500, 100))}));
  EXPECT_TRUE(s.shut_down);

  // After a resume the next shutdown counts what grew.
  ASSERT_TRUE(s.read(std::string(R"({"type":"session.resume","data":{}})")));
  f = s.read(shutdown(model_a(8000, 5000, 500, 700, 100)));
  EXPECT_EQ(f->usages, (std::vector{usage("model-a", std::nullopt, tokens(1000, 300, 2000, 0, 0))}));
  f = s.read(shutdown(model_a(8000, 5000, 500, 700, 100)));
  EXPECT_TRUE(f->usages.empty()) << "the same totals again";
}

TEST(CopilotShutdown, RepliesThatCountedOutputLeaveItOut) {
  Session s;
  ASSERT_TRUE(s.read(std::string(R"({"type":"session.start"})")));
  ASSERT_TRUE(s.read(std::string(R"({"type":"assistant.message","data":{"messageId":"m-1","outputTokens":380}})")));
  EXPECT_TRUE(s.replies_counted);
  auto f = s.read(shutdown(model_a(5000, 3000, 500, 400, 100)));
  EXPECT_EQ(f->usages, (std::vector{usage("model-a", std::nullopt, tokens(1500, 0, 3000, 500, 0))}));
  EXPECT_FALSE(s.replies_counted) << "until the next reply";
  f = s.read(shutdown(model_a(6000, 3000, 500, 450, 120)));
  EXPECT_EQ(f->usages, (std::vector{usage("model-a", std::nullopt, tokens(1000, 50, 0, 0, 20))}));
}

constexpr std::string_view RESUMED = R"(
{"type":"session.resume","timestamp":"2025-06-01T11:00:00.000Z","data":{"sessionId":"c-1"}}
{"type":"session.shutdown","timestamp":"2025-06-01T11:30:00.000Z","data":{"modelMetrics":{"model-a":{"usage":{"inputTokens":5000,"outputTokens":400}}}}}
{"type":"session.resume","timestamp":"2025-06-01T12:00:00.000Z","data":{"sessionId":"c-1"}}
{"type":"session.shutdown","timestamp":"2025-06-01T12:30:00.000Z","data":{"modelMetrics":{"model-a":{"usage":{"inputTokens":6000,"outputTokens":500}},"model-b":{"usage":{"inputTokens":10}}}}}
)";

TEST(CopilotShutdown, AFileReadFromItsMiddleOnlySetsTheBaseline) {
  {
    Session s;
    const auto facts = replay(s, RESUMED);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_TRUE(facts[1]->usages.empty()) << "no baseline yet";
    EXPECT_EQ(facts[3]->usages, (std::vector{usage("model-a", std::nullopt, tokens(1000, 100, 0, 0, 0)),
                                            usage("model-b", std::nullopt, tokens(10, 0, 0, 0, 0))}));
  }
  {
    // The first line read is a shutdown.
    Session s;
    const auto facts = replay(s, RESUMED.substr(RESUMED.find("\n{\"type\":\"session.shutdown\"")));
    ASSERT_EQ(facts.size(), 3u);
    EXPECT_TRUE(facts[0]->usages.empty());
    EXPECT_EQ(facts[2]->usages.size(), 2u);
  }
  {
    // A resume before any shutdown drops even a started file's baseline.
    Session s;
    ASSERT_TRUE(s.read(std::string(R"({"type":"session.start"})")));
    ASSERT_TRUE(s.read(std::string(R"({"type":"session.resume"})")));
    EXPECT_TRUE(s.read(shutdown(model_a(5000, 0, 0, 1, 0)))->usages.empty());
  }
}

TEST(CopilotShutdown, WithoutMetricsOrData) {
  Session s;
  ASSERT_TRUE(s.read(std::string(R"({"type":"session.start"})")));
  auto f = s.read(std::string(R"({"type":"session.shutdown","data":{"shutdownType":"routine"}})"));
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->usages.empty());
  ASSERT_TRUE(s.baseline);
  EXPECT_TRUE(s.baseline->empty());
  // A shutdown without data changes nothing.
  ASSERT_TRUE(s.read(std::string(R"({"type":"session.shutdown"})")));
  ASSERT_TRUE(s.read(std::string(R"({"type":"session.shutdown","data":null})")));
  f = s.read(shutdown(model_a(100, 0, 0, 10, 0)));
  EXPECT_EQ(f->usages, (std::vector{usage("model-a", std::nullopt, tokens(100, 10, 0, 0, 0))})) << "counted in full";
}

TEST(CopilotShutdown, ModelNamesArePreparedAndSummedInByteOrder) {
  Session s;
  ASSERT_TRUE(s.read(std::string(R"({"type":"session.start"})")));
  auto f = s.read(shutdown(
      R"({"model-b":{"usage":{"inputTokens":1}},"model-a-1m":{"usage":{"inputTokens":10}},"model-a":{"usage":{"inputTokens":100}},)"
      R"("model-a-1m-internal":{"usage":{"inputTokens":1000}}," model-a ":{"usage":{"inputTokens":10000}},)"
      R"("auto":{"usage":{"outputTokens":7}},"Model-Z":{"usage":{"reasoningTokens":900,"outputTokens":200}},)"
      R"("model c":{"usage":{"inputTokens":5}},"model-d":{"requests":1},"model-e":null,)"
      R"("model-f":{"usage":{"inputTokens":10,"cacheReadTokens":30}},"-1m":{"usage":{"inputTokens":5}}})",
      R"(,"currentModel":" model-b-1m ")"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->usages, (std::vector{usage("Model-Z", std::nullopt, tokens(0, 200, 0, 0, 200)),
                                   usage("model-a", std::nullopt, tokens(11110, 0, 0, 0, 0)),
                                   usage("model-b", std::nullopt, tokens(1, 7, 0, 0, 0)),
                                   usage("model-f", std::nullopt, tokens(0, 0, 30, 0, 0))}));

  Session other;
  ASSERT_TRUE(other.read(std::string(R"({"type":"session.start"})")));
  f = other.read(shutdown(R"({"auto":{"usage":{"outputTokens":7}}})"));
  EXPECT_EQ(f->usages, (std::vector{usage("auto", std::nullopt, tokens(0, 7, 0, 0, 0))})) << "no current model";
}

TEST(CopilotShutdown, PreparedNames) {
  EXPECT_EQ(prepared_model("model-a-1m-internal"), "model-a");
  EXPECT_EQ(prepared_model("model-a-1m-1m"), "model-a-1m") << "one suffix only";
  EXPECT_EQ(prepared_model("\tmodel-a-1m\n"), "model-a");
  EXPECT_EQ(prepared_model("-1m-internal"), std::nullopt);
  EXPECT_EQ(prepared_model("a b"), std::nullopt);
}

// ---- Errors, side lines and unreadable lines ----

TEST(CopilotLines, LimitsFromErrorTypes) {
  struct Case {
    std::string_view line;
    bool limit;
  };
  const Case cases[] = {
      {R"({"type":"session.error","data":{"errorType":"rate_limited","message":"slow down"}})", true},
      {R"({"type":"session.error","data":{"errorType":"Quota_Exceeded"}})", true},
      {R"({"type":"session.error","data":{"errorType":"UsageLimit"}})", true},
      {R"({"type":"session.error","data":{"errorType":"network_error"}})", false},
      {R"({"type":"session.error","data":{}})", false},
      {R"({"type":"session.error"})", false},
      {R"({"type":"session.info","data":{"errorType":"rate_limited"}})", false},
  };
  for (const Case& c : cases) {
    Session s;
    auto f = s.read(std::string(c.line));
    ASSERT_TRUE(f) << c.line;
    EXPECT_EQ(f->limit, c.limit) << c.line;
    EXPECT_EQ(f->sign, Sign::Aside);
  }
}

TEST(CopilotLines, SignsAndUnreadableLines) {
  struct Case {
    std::string_view line;
    std::optional<Sign> sign;  // none: unreadable
  };
  const Case cases[] = {
      {R"({"type":"user.message"})", Sign::Prompt},
      {R"({"type":"abort","data":{}})", Sign::Interrupted},
      {R"({"type":"session.abort"})", Sign::Interrupted},
      {R"({"type":"assistant.message","data":{"toolRequests":null}})", Sign::Reply},
      {R"({"type":"session.model_change","data":{"newModel":"model-b"}})", Sign::Aside},
      {R"(["assistant.message","2025-06-01T10:00:00Z",{"toolRequests":[1]}])", Sign::ToolCall},
      {R"({"data":{}})", std::nullopt},
      {R"({"type":null})", std::nullopt},
      {R"({"type":"assistant.message","data":{"toolRequests":{}}})", std::nullopt},
      {R"({"type":"assistant.message","data":{"outputTokens":-5}})", std::nullopt},
      {R"({"type":"assistant.message","data":{"outputTokens":"5"}})", std::nullopt},
      {R"({"type":"assistant.message","data":{"model":"a","model":"b"}})", std::nullopt},
      {R"({"type":"session.shutdown","data":{"modelMetrics":[]}})", std::nullopt},
      {R"({"type":"session.shutdown","data":{"modelMetrics":{"m":{"usage":{"inputTokens":1.5}}}}})", std::nullopt},
      {R"({"type":"user.message","data":5})", std::nullopt},
  };
  for (const Case& c : cases) {
    Session s;
    auto f = s.read(std::string(c.line));
    if (!c.sign) {
      EXPECT_EQ(f, std::nullopt) << c.line;
      continue;
    }
    ASSERT_TRUE(f) << c.line;
    EXPECT_EQ(f->sign, c.sign) << c.line;
  }
  // An unreadable line changes nothing.
  Session s;
  ASSERT_TRUE(s.read(std::string(R"({"type":"session.start"})")));
  EXPECT_EQ(s.read(std::string(R"({"type":"session.resume","data":{"model":7}})")), std::nullopt);
  EXPECT_TRUE(s.baseline);
}

TEST(CopilotLines, ReadThroughTheFilesReaderState) {
  const auto reader = format_row(LogFormat::CopilotCli).line_reader();
  ASSERT_TRUE(reader->read(R"({"type":"session.start"})"));
  auto f = reader->read(shutdown(model_a(10, 0, 0, 1, 0)));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->usages.size(), 1u);
}

// ---- Through the watcher ----

constexpr std::int64_t S = 1000;
constexpr std::int64_t B0 = 1'748'772'000'000;  // 2025-06-01T10:00:00Z, a quarter hour's start
constexpr std::int64_t T0 = B0 + 120 * S;

std::string event(std::string_view type, std::int64_t at, std::string_view data) {
  return R"({"type":")" + std::string(type) + R"(","timestamp":")" + iso_utc(at) + R"(","data":)" +
         std::string(data) + "}\n";
}

std::string metrics(std::string_view model, std::string_view usage) {
  return R"({"modelMetrics":{")" + std::string(model) + R"(":{"requests":{"count":1},"usage":)" + std::string(usage) +
         "}}}";
}

TEST(CopilotWatched, OldSessionsCountFromTheirBaselineNewOnesInFull) {
  testing::LogHome home;
  // A session that ran before the start: followed from its end, so its next
  // shutdown only gives the baseline.
  const std::string old_file = ".copilot/session-state/0a1b2c3d-old/events.jsonl";
  home.append(old_file, event("session.start", T0 - 3600 * S, "{}"));
  AgentLogs logs;
  logs.start(home.path(), testing::LogHome::no_env, T0);
  EXPECT_EQ(logs.watched(), std::vector<LogFormat>{LogFormat::CopilotCli});

  std::string old_text;
  old_text += event("session.resume", T0 + 1 * S, "{}");
  old_text += event("session.shutdown", T0 + 2 * S,
                    metrics("model-a", R"({"inputTokens":5000,"cacheReadTokens":3000,"outputTokens":400})"));
  old_text += event("session.resume", T0 + 3 * S, "{}");
  old_text += event("user.message", T0 + 5 * S, R"({"content":"and the docs"})");
  old_text += event("assistant.message", T0 + 6 * S, R"({"messageId":"m-9","model":"model-a","outputTokens":40})");
  old_text += event("session.shutdown", T0 + 7 * S,
                    metrics("model-a", R"({"inputTokens":8000,"cacheReadTokens":5000,"outputTokens":700})"));
  home.append(old_file, old_text);

  // A session begun after the start: its first shutdown counts in full, but
  // for the output its replies already reported.
  std::string new_text;
  new_text += event("session.start", T0 + 1 * S, "{}");
  new_text += event("assistant.message", T0 + 2 * S, R"({"messageId":"m-1","model":"model-b","outputTokens":120})");
  new_text += event("assistant.message", T0 + 3 * S, R"({"messageId":"m-1","model":"model-b","outputTokens":150})");
  new_text += event("session.shutdown", T0 + 4 * S,
                    metrics("model-b-1m", R"({"inputTokens":2000,"cacheWriteTokens":500,"outputTokens":150})"));
  home.append(".copilot/session-state/4e5f6a7b-new/events.jsonl", new_text);

  const std::vector<platform::AgentSignal> running{{"copilot_cli", true, false, false}};
  logs.read(T0 + 10 * S, 0, true, T0 + 5 * S, running);
  const std::vector<TokenSum> want{
      {B0, "copilot_cli", "model-a", Tokens{1000, 40, 2000, 0, 0, 0}, 0},
      {B0, "copilot_cli", "model-b", Tokens{1500, 150, 0, 500, 0, 0}, 0},
  };
  EXPECT_EQ(logs.take_tokens(), want);
  EXPECT_FALSE(logs.unreadable(LogFormat::CopilotCli));

  // The old session's prompt, typed at the person's input, then a reply.
  const LogVerdict verdict = logs.verdict(T0 + 11 * S, running);
  EXPECT_EQ(verdict.working, std::vector<std::string>{"copilot_cli"});
}

}  // namespace
}  // namespace tracker_core::agent_logs::copilot_cli
