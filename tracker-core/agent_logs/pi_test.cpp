#include "tracker-core/agent_logs/pi.h"

#include <gtest/gtest.h>

#include <string>

#include "tracker-core/agent_logs/formats.h"

namespace tracker_core::agent_logs::pi {
namespace {

using namespace std::string_view_literals;

Tokens tokens(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read, std::uint64_t cache_write,
              std::uint64_t cache_write_1h, std::uint64_t reasoning) {
  return Tokens{input, output, cache_read, cache_write, cache_write_1h, reasoning};
}

std::string assistant(std::string_view usage) {
  return R"({"type":"message","message":{"role":"assistant","usage":)" + std::string(usage) + "}}";
}

TEST(Pi, Counts) {
  struct Case {
    std::string usage;
    Tokens want;
    const char* why;
  } cases[] = {
      {R"({"input":100,"output":50,"cacheRead":1000,"cacheWrite":200,"cacheWrite1h":300})",
       tokens(100, 50, 1000, 200, 200, 0), "one-hour writes at most the writes"},
      {R"({"input":10,"output":50,"reasoning":20,"totalTokens":80})", tokens(10, 70, 0, 0, 0, 20),
       "total shows the reasoning outside the output"},
      {R"({"input":10,"output":50,"reasoning":20,"totalTokens":60})", tokens(10, 50, 0, 0, 0, 20),
       "total without the reasoning"},
      {R"({"output":50,"reasoning":90})", tokens(0, 50, 0, 0, 0, 50), "reasoning at most the output"},
      {R"({"output":50,"reasoning":0,"reasoningTokens":30})", tokens(0, 50, 0, 0, 0, 0), "written 0 wins"},
      {R"({"output":50,"reasoning":null,"reasoningTokens":30})", tokens(0, 50, 0, 0, 0, 30), "null is absent"},
      {R"({"output":50,"reasoningTokens":30})", tokens(0, 50, 0, 0, 0, 30), "the other name"},
      {R"({"input":18446744073709551615,"output":1,"reasoning":1,"totalTokens":1})",
       tokens(18446744073709551615u, 1, 0, 0, 0, 1), "a sum past the range matches no total"},
  };
  for (const auto& c : cases) {
    Session session;
    auto facts = session.read(assistant(c.usage));
    ASSERT_TRUE(facts) << c.why;
    ASSERT_EQ(facts->usages.size(), 1u) << c.why;
    EXPECT_EQ(facts->usages[0].tokens, c.want) << c.why;
  }
}

TEST(Pi, MomentsModelsAndKeys) {
  struct Case {
    std::string line;
    std::optional<std::int64_t> time;
    std::optional<std::string> model;
    std::optional<std::string> key;
    const char* why;
  } cases[] = {
      {R"({"type":"message","timestamp":"2024-01-01T00:00:00Z","message":{"role":"assistant","timestamp":1700000000,)"
       R"("model":"m-1","responseId":"r-1","usage":{"input":1}}})",
       1'700'000'000'000, "m-1", "p|r:r-1", "message seconds win over the entry's time"},
      {R"({"type":"message","timestamp":"2023-11-14T22:13:20Z","message":{"role":"assistant","timestamp":1000,)"
       R"("model":"m-1","usage":{"input":1}},"id":"e-1"})",
       1'700'000'000'000, "m-1", "p|e:e-1|1700000000000|m-1", "a message time before 2020 is ignored"},
      {R"({"type":"message","id":"e-1","message":{"role":"assistant","usage":{"input":1}}})", std::nullopt,
       std::nullopt, "p|e:e-1|0|", "no moment, no model"},
      {R"({"type":"message","id":"e-1","message":{"role":"assistant","responseId":"bad id","usage":{"input":1}}})",
       std::nullopt, std::nullopt, "p|e:e-1|0|", "refused response id falls to the entry id"},
      {R"({"type":"message","id":"bad id","message":{"role":"assistant","usage":{"input":1}}})", std::nullopt,
       std::nullopt, std::nullopt, "no usable id: no key"},
      {R"({"type":"usage","model":"u-1","usage":{"input":1},"id":"e-2"})", std::nullopt, "u-1", "p|e:e-2|0|u-1",
       "usage entry"},
      {R"({"type":"compaction","model":"c-1","usage":{"input":1}})", std::nullopt, "c-1", std::nullopt, "compaction"},
      {R"({"type":"branch_summary","model":"bad model","usage":{"input":1}})", std::nullopt, std::nullopt,
       std::nullopt, "branch summary with a refused model"},
  };
  for (const auto& c : cases) {
    Session session;
    auto facts = session.read(c.line);
    ASSERT_TRUE(facts) << c.why;
    EXPECT_EQ(facts->time, c.time) << c.why;
    EXPECT_EQ(facts->model, c.model) << c.why;
    ASSERT_EQ(facts->usages.size(), 1u) << c.why;
    EXPECT_EQ(facts->usages[0].model, c.model) << c.why;
    EXPECT_EQ(facts->usages[0].key, c.key) << c.why;
    EXPECT_FALSE(facts->sign || facts->limit || facts->side) << c.why;
  }
}

TEST(Pi, SessionModel) {
  Session session;
  auto facts = session.read(R"({"type":"model_change","modelId":"claude-sonnet-4","timestamp":"2023-11-14T22:13:20Z"})"sv);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->time, 1'700'000'000'000);
  EXPECT_TRUE(facts->usages.empty());
  EXPECT_EQ(session.model, "claude-sonnet-4");
  EXPECT_EQ(session.read(R"({"type":"model_change","modelId":"bad model"})"sv), LineFacts{});
  EXPECT_EQ(session.model, "claude-sonnet-4") << "a refused model leaves the session's";

  const auto model_of = [&](std::string_view line) -> std::optional<std::string> {
    auto f = session.read(line);
    if (!f || f->usages.size() != 1) return "(no usage)";
    return f->usages[0].model;
  };
  EXPECT_EQ(model_of(R"({"type":"message","message":{"role":"assistant","usage":{"output":1}}})"), "claude-sonnet-4");
  EXPECT_EQ(model_of(R"({"type":"message","message":{"role":"toolResult","usage":{"output":1}}})"), std::nullopt);
  EXPECT_EQ(model_of(R"({"type":"usage","usage":{"output":1}})"), "claude-sonnet-4");
  EXPECT_EQ(model_of(R"({"type":"compaction","usage":{"output":1}})"), std::nullopt);
}

TEST(Pi, ThroughTheFileReader) {
  const auto reader = format_row(LogFormat::Pi).line_reader();
  EXPECT_TRUE(reader->read(R"({"type":"model_change","modelId":"m2"})"));
  auto facts = reader->read(R"({"type":"usage","usage":{"input":1}})");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->model, "m2");
}

TEST(Pi, EntriesWithOnlyTheirMoment) {
  for (std::string_view line : {
           R"({"type":"message","timestamp":"2023-11-14T22:13:20Z","message":{"role":"user","timestamp":1800000000,"usage":{"input":5}}})",
           R"({"type":"message","timestamp":"2023-11-14T22:13:20Z"})",
           R"({"type":"message","timestamp":"2023-11-14T22:13:20Z","message":{"role":"assistant","model":"m"}})",
           R"({"type":"message","timestamp":"2023-11-14T22:13:20Z","message":{"role":"assistant","model":"m","usage":{"input":0}}})",
           R"({"type":"session","timestamp":"2023-11-14T22:13:20Z","usage":{"input":5}})",
           R"({"timestamp":"2023-11-14T22:13:20Z","usage":{"input":5}})",
       }) {
    Session session;
    session.model = "s";
    auto facts = session.read(line);
    ASSERT_TRUE(facts) << line;
    LineFacts want;
    want.time = 1'700'000'000'000;
    EXPECT_EQ(*facts, want) << line;
  }
}

TEST(Pi, UnreadableLinesChangeNothing) {
  Session session;
  for (std::string_view line : {
           R"({"type":"model_change","modelId":"m","timestamp":"2023-11-14T22:13:20Z","usage":{"input":-1}})",
           R"({"type":"model_change","modelId":"m","usage":{"input":1.5}})",
           R"({"type":"model_change","modelId":"m","usage":{"input":"12"}})",
           R"({"type":"model_change","modelId":"m","modelId":"n"})",
           R"({"type":"model_change","modelId":5})",
           R"({"type":"message","message":{"role":7}})",
       }) {
    EXPECT_EQ(session.read(line), std::nullopt) << line;
    EXPECT_EQ(session.model, std::nullopt) << line;
  }
}

}  // namespace
}  // namespace tracker_core::agent_logs::pi
