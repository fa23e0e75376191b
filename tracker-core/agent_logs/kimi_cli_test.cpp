#include "tracker-core/agent_logs/kimi_cli.h"

#include <gtest/gtest.h>

#include <string>

#include "tracker-core/agent_logs/formats.h"

namespace tracker_core::agent_logs::kimi_cli {
namespace {

using namespace std::string_view_literals;

Tokens tokens(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read, std::uint64_t cache_write) {
  Tokens t;
  t.input = input;
  t.output = output;
  t.cache_read = cache_read;
  t.cache_write = cache_write;
  return t;
}

std::string status(std::string_view timestamp, std::string_view payload) {
  return R"({"timestamp":)" + std::string(timestamp) + R"(,"message":{"type":"StatusUpdate","payload":)" +
         std::string(payload) + "}}";
}

constexpr std::string_view USAGE_120 =
    R"({"message_id":"m-1","token_usage":{"input_other":120,"output":30,"input_cache_read":400,"input_cache_creation":0}})";

TEST(KimiCli, StatusUpdates) {
  struct Case {
    std::string line;
    std::optional<std::int64_t> time;
    std::optional<std::string> key;  // of the one usage, when there is one
    std::optional<Tokens> want;
    const char* why;
  } cases[] = {
      {status("1700000000.5", USAGE_120), 1'700'000'000'500, "k|m-1", tokens(120, 30, 400, 0), "seconds with fraction"},
      {status("1700000000500", USAGE_120), 1'700'000'000'500, "k|m-1", tokens(120, 30, 400, 0), "milliseconds"},
      {status(R"(" 1700000000 ")", USAGE_120), 1'700'000'000'000, "k|m-1", tokens(120, 30, 400, 0), "as text"},
      {status("0", USAGE_120), std::nullopt, "k|m-1", tokens(120, 30, 400, 0), "no moment at 0, usage kept"},
      {status("-5", USAGE_120), std::nullopt, "k|m-1", tokens(120, 30, 400, 0), "negative"},
      {status(R"("1e400")", USAGE_120), std::nullopt, "k|m-1", tokens(120, 30, 400, 0), "not finite"},
      {status("1e300", USAGE_120), std::numeric_limits<std::int64_t>::max(), "k|m-1", tokens(120, 30, 400, 0),
       "far future clamped"},
      {status("1", R"({"message_id":"bad id","token_usage":{"output":3}})"), 1000, std::nullopt, tokens(0, 3, 0, 0),
       "refused message id: no key"},
      {status("1", R"({"token_usage":{"input_cache_creation":9}})"), 1000, std::nullopt, tokens(0, 0, 0, 9),
       "no message id"},
      {status("1", R"({"message_id":"m-1","token_usage":{"input_other":0,"output":0}})"), 1000, std::nullopt,
       std::nullopt, "all counts 0: no usage"},
      {status("1", R"({"message_id":"m-1"})"), 1000, std::nullopt, std::nullopt, "no token usage"},
      {status("1", "null"), 1000, std::nullopt, std::nullopt, "no payload"},
  };
  for (const auto& c : cases) {
    Session session;
    auto facts = session.read(c.line);
    ASSERT_TRUE(facts) << c.why;
    EXPECT_EQ(facts->time, c.time) << c.why;
    EXPECT_EQ(facts->model, "kimi-for-coding") << c.why;
    if (!c.want) {
      EXPECT_TRUE(facts->usages.empty()) << c.why;
      continue;
    }
    ASSERT_EQ(facts->usages.size(), 1u) << c.why;
    EXPECT_EQ(facts->usages[0].model, "kimi-for-coding") << c.why;
    EXPECT_EQ(facts->usages[0].key, c.key) << c.why;
    EXPECT_EQ(facts->usages[0].tokens, *c.want) << c.why;
    EXPECT_EQ(facts->usages[0].id, std::nullopt) << c.why;
  }
}

TEST(KimiCli, LinesThatSayNothing) {
  for (std::string_view line : {
           R"({"timestamp":1,"message":{"type":"Other","payload":{"token_usage":{"output":3}}}})",
           R"({"timestamp":1,"message":{"payload":{"token_usage":{"output":3}}}})",
           R"({"timestamp":1})",
           R"({"type":"usage.record","usageScope":"step","time":1,"usage":{"output":3}})",
           R"({"type":"usage.record","time":1,"usage":{"output":3}})",
           R"({"type":"other","time":1,"usage":{"output":3}})",
       }) {
    Session session;
    auto facts = session.read(line);
    ASSERT_TRUE(facts) << line;
    EXPECT_EQ(*facts, LineFacts{}) << line;
  }
}

TEST(KimiCli, UsageRecordsTakeTheRequestModel) {
  Session session;
  const std::string turn = R"({"type":"usage.record","usageScope":"turn","time":1700000000,"timestamp":5,)"
                           R"("usage":{"inputOther":10,"output":2,"inputCacheRead":3,"inputCacheCreation":4}})";
  auto facts = session.read(turn);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->time, 1'700'000'000'000) << "the record's time, not its timestamp";
  EXPECT_EQ(facts->model, "kimi-for-coding") << "no request yet";
  ASSERT_EQ(facts->usages.size(), 1u);
  EXPECT_EQ(facts->usages[0].tokens, tokens(10, 2, 3, 4));
  EXPECT_EQ(facts->usages[0].key, std::nullopt);

  EXPECT_EQ(session.read(R"({"type":"llm.request","model":"kimi-code/kimi-k2"})"sv), LineFacts{});
  EXPECT_EQ(session.model, "kimi-k2");
  for (std::string_view placeholder : {"kimi-code/__default", "__default", "kimi-code/", "bad model"}) {
    EXPECT_EQ(session.read(R"({"type":"llm.request","model":")" + std::string(placeholder) + R"("})"), LineFacts{});
    EXPECT_EQ(session.model, "kimi-k2") << placeholder << " leaves the session's model";
    facts = session.read(R"({"type":"usage.record","usageScope":"turn","model":")" + std::string(placeholder) +
                         R"(","usage":{"output":1}})");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->model, "kimi-k2") << placeholder;
    EXPECT_EQ(facts->usages.at(0).model, "kimi-k2") << placeholder;
  }
  facts = session.read(R"({"type":"usage.record","usageScope":"turn","model":"kimi-code/k3","usage":{"output":1}})"sv);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->model, "k3");
  EXPECT_EQ(session.model, "kimi-k2") << "a record's model never becomes the session's";

  facts = session.read(R"({"type":"usage.record","usageScope":"turn","timestamp":1700000000,"usage":{"output":0}})"sv);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->time, std::nullopt) << "a record's timestamp is not looked at";
  EXPECT_TRUE(facts->usages.empty());

  facts = session.read(R"({"time":1700000000,"message":{"type":"StatusUpdate"}})"sv);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->time, std::nullopt) << "a status update's time is not looked at";
}

TEST(KimiCli, ThroughTheFileReader) {
  const auto reader = format_row(LogFormat::KimiCli).line_reader();
  EXPECT_EQ(reader->read(R"({"type":"llm.request","model":"k2"})"), LineFacts{});
  auto facts = reader->read(R"({"type":"usage.record","usageScope":"turn","usage":{"output":1}})");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->model, "k2") << "the file's session is kept between lines";
}

TEST(KimiCli, UnreadableLinesChangeNothing) {
  Session session;
  session.model = "m";
  for (std::string_view line : {
           R"({"message":{"type":"StatusUpdate","payload":{"token_usage":{"output":-1}}}})",
           R"({"message":{"type":"StatusUpdate","payload":{"token_usage":{"output":1.5}}}})",
           R"({"message":{"type":"StatusUpdate","payload":{"token_usage":{"output":"12"}}}})",
           R"({"type":"usage.record","usageScope":"turn","usage":{"inputOther":-1}})",
           R"({"type":"llm.request","model":"x","model":"y"})",
           R"({"type":"llm.request","model":5})",
           R"({"type":"llm.request","model":"x"} {})",
           R"({"message":{"type":"StatusUpdate","payload":{"message_id":7}}})",
           "",
       }) {
    EXPECT_EQ(session.read(line), std::nullopt) << line;
    EXPECT_EQ(session.model, "m") << line;
  }
  // A record may be written as an array of its values in key order.
  auto facts = session.read(R"(["usage.record",null,1700000000,null,[1,2,3,4],"turn"])"sv);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->time, 1'700'000'000'000);
  ASSERT_EQ(facts->usages.size(), 1u);
  EXPECT_EQ(facts->usages[0].tokens, tokens(1, 2, 3, 4));
  EXPECT_EQ(facts->usages[0].model, "m");
}

}  // namespace
}  // namespace tracker_core::agent_logs::kimi_cli
