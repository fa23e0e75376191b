#include "tracker-core/agent_logs/gemini_cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracker-core/agent_logs/formats.h"
#include "tracker-core/agent_logs/testing/log_home.h"
#include "tracker-core/agent_logs/testing/replay.h"
#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/clock.h"

namespace tracker_core::agent_logs::gemini_cli {
namespace {

using agent_logs::testing::replay;

Usage usage(std::optional<std::string> model, std::optional<std::string> key, std::uint64_t input,
            std::uint64_t output, std::uint64_t cache_read, std::uint64_t reasoning) {
  Usage u;
  u.model = std::move(model);
  u.key = std::move(key);
  u.tokens = Tokens{input, output, cache_read, 0, 0, reasoning};
  return u;
}

std::int64_t at(std::string_view time) { return *time_of(time); }

// ---- Session id and keys ----

constexpr std::string_view HEADER_AND_MESSAGES = R"(
{"type":"gemini","id":"m-0","timestamp":"2025-06-01T09:59:00.000Z","model":"gemini-2.5-pro","content":"hello","tokens":{"input":10,"output":2}}
{"sessionId":"s-1","projectHash":"abc","startTime":"2025-06-01T10:00:00.000Z","lastUpdated":"2025-06-01T10:00:00.000Z"}
{"type":"user","id":"u-1","timestamp":"2025-06-01T10:00:01.000Z","content":"explain this"}
{"type":"gemini","id":"m-1","timestamp":"2025-06-01T10:00:02.000Z","content":"Sure.","tokens":{"input":100,"output":20}}
{"sessionId":"has space","startTime":null}
{"type":"gemini","id":"m-2","timestamp":"2025-06-01T10:00:03.000Z","content":"More.","tokens":{"input":100,"output":20}}
{"sessionId":"has space","startTime":0}
{"type":"gemini","id":"bad id","timestamp":"2025-06-01T10:00:04.000Z","content":"More.","tokens":{"input":100,"output":20}}
{"type":"gemini","id":"m-3","timestamp":"2025-06-01T10:00:05.000Z","content":"More.","tokens":{"input":100,"output":20}}
)";

TEST(GeminiSession, HeaderPrefixesTheKeys) {
  Session s;
  const auto facts = replay(s, HEADER_AND_MESSAGES);
  ASSERT_EQ(facts.size(), 9u);
  EXPECT_EQ(facts[0]->usages, (std::vector{usage("gemini-2.5-pro", "m-0", 10, 2, 0, 0)})) << "before any header";
  ASSERT_TRUE(facts[1]);
  EXPECT_EQ(facts[1]->sign, Sign::Aside);
  EXPECT_EQ(facts[1]->time, std::nullopt);
  EXPECT_TRUE(facts[1]->usages.empty());
  EXPECT_EQ(facts[2]->sign, Sign::Prompt);
  EXPECT_EQ(facts[2]->model, "gemini-2.5-pro") << "the last model named";
  EXPECT_EQ(facts[3]->usages, (std::vector{usage("gemini-2.5-pro", "s-1:m-1", 100, 20, 0, 0)}));
  EXPECT_EQ(facts[3]->time, at("2025-06-01T10:00:02.000Z"));
  EXPECT_EQ(facts[3]->sign, Sign::Reply);
  EXPECT_EQ(facts[4], std::nullopt) << "a session id without a start is no header";
  EXPECT_EQ(facts[5]->usages.at(0).key, "s-1:m-2");
  ASSERT_TRUE(facts[6]);
  EXPECT_EQ(facts[7]->usages.at(0).key, std::nullopt) << "a refused message id";
  EXPECT_EQ(facts[8]->usages.at(0).key, "m-3") << "a refused session id drops the earlier one";
}

// ---- Token counts ----

TEST(GeminiTokens, CachedAndToolTokens) {
  struct Case {
    std::string_view tokens;
    std::optional<Tokens> want;
  };
  const Case cases[] = {
      // The total is the plain sum: the cached tokens are taken out of the input.
      {R"({"input":1000,"output":50,"cached":800,"thoughts":30,"tool":20,"total":1100})", Tokens{220, 80, 800, 0, 0, 30}},
      {R"({"input":1000,"output":50,"cached":800,"thoughts":30,"tool":20,"total":1900})", Tokens{1020, 80, 800, 0, 0, 30}},
      {R"({"input":1000,"output":50,"cached":800,"thoughts":30,"tool":20})", Tokens{220, 80, 800, 0, 0, 30}},
      {R"({"input":1000,"output":50,"cached":800,"thoughts":30,"tool":20,"total":null})", Tokens{220, 80, 800, 0, 0, 30}},
      {R"({"input":500,"cached":900,"tool":7})", Tokens{7, 0, 900, 0, 0, 0}},
      {R"({"promptTokenCount":1000,"candidatesTokenCount":50,"cachedContentTokenCount":800,"thoughtsTokenCount":30,"toolUsePromptTokenCount":20,"totalTokenCount":1100})",
       Tokens{220, 80, 800, 0, 0, 30}},
      {R"({"input_tokens":1000,"output_tokens":50,"cached_tokens":800,"reasoning":30,"tool_tokens":20,"total_tokens":1100})",
       Tokens{220, 80, 800, 0, 0, 30}},
      {R"({"prompt":1000,"candidates":50})", Tokens{1000, 50, 0, 0, 0, 0}},
      {R"([1000,50,800,30,20,1100])", Tokens{220, 80, 800, 0, 0, 30}},
      {R"({"input":0,"output":0,"total":0})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"cached":5})", Tokens{0, 0, 5, 0, 0, 0}},
      {R"({"input":18446744073709551615,"output":1,"tool":1,"total":18446744073709551615})",
       Tokens{18446744073709551615u, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Session s;
    auto f = s.read(R"({"type":"gemini","id":"m-1","model":"gemini-2.5-flash","content":"ok","tokens":)" +
                    std::string(c.tokens) + "}");
    ASSERT_TRUE(f) << c.tokens;
    if (!c.want) {
      EXPECT_TRUE(f->usages.empty()) << c.tokens;
      EXPECT_EQ(f->sign, Sign::Reply);
      EXPECT_EQ(f->model, "gemini-2.5-flash");
      continue;
    }
    ASSERT_EQ(f->usages.size(), 1u) << c.tokens;
    EXPECT_EQ(f->usages[0].tokens, *c.want) << c.tokens;
    EXPECT_EQ(f->usages[0].model, "gemini-2.5-flash");
    EXPECT_EQ(f->usages[0].id, std::nullopt);
  }
}

TEST(GeminiTokens, TwoNamesOfOneCountOrAWrongCountMakeTheLineUnreadable) {
  for (const char* tokens : {R"({"input":1,"prompt":2})", R"({"total":1,"totalTokenCount":1})",
                             R"({"output":null,"candidates":3})", R"({"input":-1})", R"({"input":1.5})",
                             R"({"input":"100"})", R"("many")"}) {
    Session s;
    EXPECT_EQ(s.read(R"({"type":"gemini","id":"m-1","tokens":)" + std::string(tokens) + "}"), std::nullopt) << tokens;
  }
}

// ---- Update lines ----

constexpr std::string_view SET_PATCH_REWIND = R"(
{"sessionId":"s-7","startTime":"2025-06-01T10:00:00.000Z"}
{"$set":{"messages":[{"type":"user","id":"u-1","timestamp":"2025-06-01T10:00:01.000Z"},{"type":"gemini","id":"m-1","timestamp":"2025-06-01T10:00:02.000Z","model":"gemini-2.5-pro","tokens":{"input":100,"output":10}},{"type":"gemini","id":"m-2","timestamp":"2025-06-01T10:00:03.000Z","tokens":{"input":200,"output":20}},{"type":"info","id":"i-1"}],"lastUpdated":"2025-06-01T10:00:03.000Z"}}
{"$patch":{"messages":{"1":{"content":"edited"}}}}
{"$set":{"messages":[{"type":"gemini","id":"m-1","timestamp":"2025-06-01T10:00:02.000Z","model":"gemini-2.5-pro","tokens":{"input":150,"output":15}},{"type":"gemini","id":"m-3","timestamp":"later"}]}}
{"$rewindTo":"u-1"}
{"$set":{"lastUpdated":"2025-06-01T10:00:09.000Z"}}
{"$set":null,"$patch":null}
{"unknown":1}
)";

TEST(GeminiUpdates, SetPatchAndRewind) {
  Session s;
  const auto facts = replay(s, SET_PATCH_REWIND);
  ASSERT_EQ(facts.size(), 8u);
  ASSERT_TRUE(facts[1]);
  EXPECT_EQ(facts[1]->usages, (std::vector{usage("gemini-2.5-pro", "s-7:m-1", 100, 10, 0, 0),
                                          usage(std::nullopt, "s-7:m-2", 200, 20, 0, 0)}))
      << "messages of a set never give the session a model";
  EXPECT_EQ(facts[1]->time, at("2025-06-01T10:00:03.000Z")) << "the last message with a moment";
  EXPECT_EQ(facts[1]->sign, Sign::Aside);
  EXPECT_EQ(facts[1]->model, std::nullopt);

  for (std::size_t i : {2u, 4u, 5u}) {
    ASSERT_TRUE(facts[i]) << i;
    EXPECT_EQ(facts[i]->sign, Sign::Aside) << i;
    EXPECT_EQ(facts[i]->time, std::nullopt) << i;
    EXPECT_TRUE(facts[i]->usages.empty()) << i;
  }
  // The same message listed again with larger counts: the same key, so the
  // counter adds only the difference. A last moment that cannot be read
  // leaves the line without one.
  EXPECT_EQ(facts[3]->usages, (std::vector{usage("gemini-2.5-pro", "s-7:m-1", 150, 15, 0, 0)}));
  EXPECT_EQ(facts[3]->time, std::nullopt);
  EXPECT_EQ(facts[6], std::nullopt) << "null updates are no updates";
  EXPECT_EQ(facts[7], std::nullopt);
}

// ---- Signs and content ----

TEST(GeminiSigns, ByTypeToolCallsAndContent) {
  struct Case {
    std::string_view fields;
    std::optional<Sign> sign;  // none: unreadable
  };
  const Case cases[] = {
      {R"("type":"gemini","toolCalls":[{"status":"success"},{"status":"cancelled"}])", Sign::Output},
      {R"("type":"gemini","toolCalls":[{"status":"success"},{"status":"error"}])", Sign::ToolResult},
      {R"("type":"gemini","toolCalls":[{"status":"Cancelled"}])", Sign::ToolResult},
      {R"("type":"gemini","toolCalls":[{}],"content":"")", Sign::ToolResult},
      {R"("type":"gemini","toolCalls":[],"content":"Done.")", Sign::Reply},
      {R"("type":"gemini","toolCalls":null,"content":"   ")", Sign::ToolCall},
      {R"("type":"gemini")", Sign::ToolCall},
      {R"("type":"gemini","content":[{"text":"part"}])", Sign::Reply},
      {R"("type":"user","content":[{"functionResponse":{"name":"ls","response":{}}}])", Sign::ToolResult},
      {R"("type":"user","content":{"text":"x","functionResponse":{"id":1}})", Sign::ToolResult},
      {R"("type":"user","content":[{"functionResponse":null}])", Sign::Prompt},
      {R"("type":"user","content":"<system-reminder>be brief</system-reminder>")", Sign::Aside},
      {R"("type":"user","content":[{"text":"<system-reminder>x</system-reminder>"},{"inlineData":{}}])", Sign::Aside},
      {R"("type":"user","content":[{"text":"<system-reminder>x</system-reminder>"},{"text":"please fix"}])", Sign::Prompt},
      {R"("type":"user","content":"please fix the build")", Sign::Prompt},
      {R"("type":"user","content":[])", Sign::Prompt},
      {R"("type":"user","content":null)", Sign::Prompt},
      {R"("type":"info","content":"Switched model")", Sign::Aside},
      {R"("type":"error")", Sign::Aside},
      {R"("type":"user","content":5)", std::nullopt},
      {R"("type":"user","content":true)", std::nullopt},
      {R"("type":"user","content":["text"])", std::nullopt},
      {R"("type":"user","content":[null])", std::nullopt},
      {R"("type":"user","content":{"text":5})", std::nullopt},
      {R"("type":"gemini","toolCalls":{"status":"success"})", std::nullopt},
      {R"("type":"gemini","toolCalls":[{"status":3}])", std::nullopt},
      {R"("type":"gemini","model":"x","model":"y")", std::nullopt},
      {R"("type":5)", std::nullopt},
  };
  for (const Case& c : cases) {
    Session s;
    auto f = s.read("{" + std::string(c.fields) + "}");
    if (!c.sign) {
      EXPECT_EQ(f, std::nullopt) << c.fields;
      continue;
    }
    ASSERT_TRUE(f) << c.fields;
    EXPECT_EQ(f->sign, c.sign) << c.fields;
    EXPECT_EQ(f->prompt_from, PromptFrom::Typed) << c.fields;
    EXPECT_EQ(f->reply_end, ReplyEnd::GoesOn) << c.fields;
    EXPECT_FALSE(f->side);
    EXPECT_FALSE(f->limit);
  }
}

TEST(GeminiModels, AnyMessageMayChangeTheModel) {
  Session s;
  auto f = s.read(std::string(R"({"type":"info","model":"gemini-2.5-flash","content":"switched"})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sign, Sign::Aside);
  EXPECT_EQ(f->model, "gemini-2.5-flash");
  f = s.read(std::string(R"({"type":"gemini","model":"not a model","tokens":{"input":3}})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->model, "gemini-2.5-flash") << "a refused model leaves the session's";
  EXPECT_EQ(f->usages, (std::vector{usage("gemini-2.5-flash", std::nullopt, 3, 0, 0, 0)}));
  EXPECT_EQ(s.model, "gemini-2.5-flash");
}

TEST(GeminiLines, ReadThroughTheFilesReaderState) {
  const auto reader = format_row(LogFormat::GeminiCli).line_reader();
  ASSERT_TRUE(reader->read(R"({"sessionId":"s-1","startTime":"x"})"));
  auto f = reader->read(R"({"type":"gemini","id":"m","tokens":{"input":1}})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->usages.at(0).key, "s-1:m");
}

// ---- Through the watcher ----

constexpr std::int64_t S = 1000;
constexpr std::int64_t B0 = 1'748'772'000'000;  // 2025-06-01T10:00:00Z, a quarter hour's start
constexpr std::int64_t T0 = B0 + 120 * S;

TEST(GeminiWatched, AChatWithARewrittenMessageCountsItsGrowthOnce) {
  testing::LogHome home;
  home.make_folder(".gemini/tmp");
  AgentLogs logs;
  logs.start(home.path(), testing::LogHome::no_env, T0);
  EXPECT_EQ(logs.watched(), std::vector<LogFormat>{LogFormat::GeminiCli});

  const std::string user = R"({"type":"user","id":"u-1","timestamp":")" + iso_utc(T0 + 1 * S) +
                           R"(","content":[{"text":"explain the crash"}]})";
  const std::string reply_start = R"({"type":"gemini","id":"m-1","timestamp":")" + iso_utc(T0 + 2 * S) +
                                  R"(","model":"gemini-2.5-pro","content":"It fails because)";
  std::string text;
  text += R"({"sessionId":"s-1","projectHash":"p","startTime":")" + iso_utc(T0) + "\"}\n";
  text += user + "\n";
  text += reply_start +
          R"( ...","tokens":{"input":1000,"output":50,"cached":800,"thoughts":30,"tool":20,"total":1100}})" "\n";
  // The reply listed again, grown.
  text += R"({"$set":{"messages":[)" + user + "," + reply_start +
          R"( of a null pointer.","tokens":{"input":1500,"output":80,"cached":800,"thoughts":30,"tool":20,"total":1630}}]}})" "\n";
  text += R"({"$rewindTo":"u-1"})" "\n";
  home.append(".gemini/tmp/0f1e2d/chats/session-2025-06-01T10-02-abcdef12.jsonl", text);

  // Gemini CLI runs no program of its own to see: it is always taken as
  // running, so its folders are listed at the first read.
  logs.read(T0 + 10 * S, 0, true, T0 + 1 * S, {});
  const std::vector<TokenSum> want{
      {B0, "gemini_cli", "gemini-2.5-pro", Tokens{1500 - 800 + 20, 80 + 30, 800, 0, 0, 30}, 0},
  };
  EXPECT_EQ(logs.take_tokens(), want);
  EXPECT_FALSE(logs.unreadable(LogFormat::GeminiCli));

  const LogVerdict verdict = logs.verdict(T0 + 11 * S, {});
  EXPECT_EQ(verdict.working, std::vector<std::string>{"gemini_cli"});
}

}  // namespace
}  // namespace tracker_core::agent_logs::gemini_cli
