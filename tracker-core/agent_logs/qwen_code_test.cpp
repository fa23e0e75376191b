#include "tracker-core/agent_logs/qwen_code.h"

#include <gtest/gtest.h>

#include <string>

#include "tracker-core/agent_logs/formats.h"

namespace tracker_core::agent_logs::qwen_code {
namespace {

Tokens tokens(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read, std::uint64_t reasoning) {
  Tokens t;
  t.input = input;
  t.output = output;
  t.cache_read = cache_read;
  t.reasoning = reasoning;
  return t;
}

TEST(QwenCode, UsagesOfCurrentAndOlderLines) {
  struct Case {
    std::string line;
    std::optional<std::string> key;  // of the one usage
    Tokens want;
    const char* why;
  } cases[] = {
      {R"({"type":"assistant","uuid":"u1","usageMetadata":{"promptTokenCount":1000,"candidatesTokenCount":50,)"
       R"("thoughtsTokenCount":30,"cachedContentTokenCount":800,"totalTokenCount":1080}})",
       "q|u1", tokens(200, 80, 800, 30), "a total that leaves the reasoning out of the output"},
      {R"({"type":"assistant","uuid":"u1","usageMetadata":{"promptTokenCount":1000,"candidatesTokenCount":50,)"
       R"("thoughtsTokenCount":30,"cachedContentTokenCount":800,"totalTokenCount":1050}})",
       "q|u1", tokens(200, 50, 800, 30), "the total is prompt plus candidates: reasoning inside the output"},
      {R"({"type":"assistant","uuid":"u1","usageMetadata":{"promptTokenCount":1000,"candidatesTokenCount":50,)"
       R"("thoughtsTokenCount":70,"cachedContentTokenCount":800,"totalTokenCount":1050}})",
       "q|u1", tokens(200, 50, 800, 50), "reasoning at most the output"},
      {R"({"type":"assistant","uuid":"u1","usageMetadata":{"promptTokenCount":1000,"candidatesTokenCount":50,)"
       R"("thoughtsTokenCount":30,"cachedContentTokenCount":800}})",
       "q|u1", tokens(200, 80, 800, 30), "no total"},
      {R"({"type":"assistant","uuid":"u1","usageMetadata":{"promptTokenCount":1000,"cachedContentTokenCount":1200}})",
       "q|u1", tokens(1000, 0, 1200, 0), "more cached than prompt: input as written"},
      {R"({"type":"assistant","sessionId":"s1","timestamp":"2023-11-14T22:13:20.000Z","model":"m1",)"
       R"("usageMetadata":{"promptTokenCount":5}})",
       "q|s1|1700000000000|m1", tokens(5, 0, 0, 0), "session key with time and model"},
      {R"({"type":"assistant","sessionId":"s1","model":"m1","usageMetadata":{"promptTokenCount":5}})",
       "q|s1|0|m1", tokens(5, 0, 0, 0), "session key without time"},
      {R"({"type":"assistant","sessionId":"s1","timestamp":"x","usageMetadata":{"promptTokenCount":5}})",
       "q|s1|0|", tokens(5, 0, 0, 0), "session key without model, unreadable time"},
      {R"({"type":"assistant","uuid":"bad uuid","sessionId":"s1","model":"a b","usageMetadata":{"promptTokenCount":5}})",
       "q|s1|0|", tokens(5, 0, 0, 0), "a refused uuid falls back to the session; a refused model is empty"},
      {R"({"type":"assistant","usageMetadata":{"promptTokenCount":5}})", std::nullopt, tokens(5, 0, 0, 0),
       "no id at all: no key"},
      {R"({"type":"gemini","id":"g1","tokens":{"input":1000,"output":50,"cached":800,"thoughts":30,"tool":20}})",
       "ql|g1", tokens(220, 80, 800, 30), "older line"},
      {R"({"type":"gemini","id":"g1","tokens":{"input":1000,"output":50,"cached":1200,"thoughts":30,"tool":20}})",
       "ql|g1", tokens(20, 80, 1200, 30), "older line, more cached than input"},
      {R"({"type":"gemini","tokens":{"output":7}})", std::nullopt, tokens(0, 7, 0, 0), "older line without id"},
  };
  for (const auto& c : cases) {
    auto facts = read(c.line);
    ASSERT_TRUE(facts) << c.why;
    ASSERT_EQ(facts->usages.size(), 1u) << c.why;
    const Usage& u = facts->usages[0];
    EXPECT_EQ(u.key, c.key) << c.why;
    EXPECT_EQ(u.tokens, c.want) << c.why;
    EXPECT_EQ(u.id, std::nullopt) << c.why;
    EXPECT_EQ(u.model, facts->model) << c.why;
    EXPECT_FALSE(facts->sign || facts->side || facts->limit) << c.why;
  }
}

TEST(QwenCode, LinesWithoutUsage) {
  struct Case {
    std::string line;
    const char* why;
  } cases[] = {
      {R"({"type":"assistant","uuid":"u1","timestamp":"2023-11-14T22:13:20+00:00","model":"m1",)"
       R"("usageMetadata":{"promptTokenCount":0,"candidatesTokenCount":0}})",
       "all counts 0"},
      {R"({"type":"assistant","timestamp":"2023-11-14T22:13:20Z","model":"m1","tokens":{"input":5}})",
       "assistant with only the older record"},
      {R"({"type":"gemini","timestamp":"2023-11-14T22:13:20Z","model":"m1","usageMetadata":{"promptTokenCount":5}})",
       "gemini with only the current record"},
      {R"({"type":"user","timestamp":"2023-11-14T22:13:20Z","model":"m1","usageMetadata":{"promptTokenCount":5}})",
       "the person's own line"},
      {R"({"timestamp":"2023-11-14T22:13:20Z","model":"m1","usageMetadata":{"promptTokenCount":5}})", "no type"},
      {R"({"type":"assistant","timestamp":"2023-11-14T22:13:20Z","model":"m1","usageMetadata":null})",
       "null record"},
  };
  for (const auto& c : cases) {
    auto facts = read(c.line);
    ASSERT_TRUE(facts) << c.why;
    EXPECT_TRUE(facts->usages.empty()) << c.why;
    EXPECT_EQ(facts->time, 1'700'000'000'000) << c.why;
    EXPECT_EQ(facts->model, "m1") << c.why;
  }
}

TEST(QwenCode, ThroughTheFileReader) {
  const auto reader = format_row(LogFormat::QwenCode).line_reader();
  auto facts = reader->read(R"({"type":"gemini","id":"g","tokens":{"output":1}})");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->usages.at(0).key, "ql|g");
}

TEST(QwenCode, UnreadableLines) {
  for (std::string_view line : {
           R"({"type":"assistant","usageMetadata":{"promptTokenCount":"12"}})",
           R"({"type":"assistant","usageMetadata":{"promptTokenCount":-1}})",
           R"({"type":"assistant","usageMetadata":{"promptTokenCount":1.5}})",
           R"({"type":"assistant","usageMetadata":{"promptTokenCount":1e3}})",
           R"({"type":"assistant","uuid":"a","uuid":"b"})",
           R"({"type":"assistant","model":7})",
           R"({"type":5})",
           R"({"type":"assistant"} x)",
           R"(["assistant"])",
           "not json",
       }) {
    EXPECT_EQ(read(line), std::nullopt) << line;
  }
  // Unknown keys of any valid JSON are skipped; a long type counts as none.
  auto facts = read(R"({"type":")" + std::string(65, 'a') + R"(","extra":[{"x":-1.5}],"usageMetadata":{"promptTokenCount":5}})");
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->usages.empty());
}

}  // namespace
}  // namespace tracker_core::agent_logs::qwen_code
