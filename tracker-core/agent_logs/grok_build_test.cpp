#include "tracker-core/agent_logs/grok_build.h"

#include <gtest/gtest.h>

#include <string>

#include "tracker-core/agent_logs/formats.h"

namespace tracker_core::agent_logs::grok_build {
namespace {

using namespace std::string_view_literals;

Tokens tokens(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read, std::uint64_t cache_write,
              std::uint64_t reasoning) {
  return Tokens{input, output, cache_read, cache_write, 0, reasoning};
}

std::string turn(std::string_view usage, std::string_view prompt = R"("prompt_id":"p1",)") {
  return R"({"timestamp":1700000000,"params":{"update":{"sessionUpdate":"turn_completed",)" + std::string(prompt) +
         R"("usage":)" + std::string(usage) + "}}}";
}

TEST(GrokBuild, Counts) {
  struct Case {
    std::string usage;
    Tokens want;
    const char* why;
  } cases[] = {
      {R"({"inputTokens":100,"outputTokens":10,"totalTokens":110,"cachedReadTokens":30,"cacheCreationTokens":20})",
       tokens(50, 10, 30, 20, 0), "both caches out of the input"},
      {R"({"inputTokens":40,"outputTokens":10,"totalTokens":50,"cachedReadTokens":30,"cacheCreationTokens":20})",
       tokens(10, 10, 30, 20, 0), "only the cache reads out"},
      {R"({"inputTokens":20,"outputTokens":10,"totalTokens":30,"cachedReadTokens":30,"cacheCreationTokens":20})",
       tokens(0, 10, 30, 20, 0), "nothing left"},
      {R"({"inputTokens":100,"outputTokens":10,"totalTokens":999,"cachedReadTokens":30,"cacheCreationTokens":20})",
       tokens(100, 10, 30, 20, 0), "another total: input as read"},
      {R"({"inputTokens":100,"cachedReadTokens":30})", tokens(70, 0, 30, 0, 0), "no total"},
      {R"({"outputTokens":200,"reasoningTokens":500})", tokens(0, 200, 0, 0, 200), "reasoning at most the output"},
      {R"({"inputTokens":18446744073709551615,"outputTokens":1,"totalTokens":0,"cachedReadTokens":1})",
       tokens(18446744073709551615u, 1, 1, 0, 0), "a sum past the range matches no total"},
      {R"({"inputTokens":5,"cachedReadTokens":18446744073709551615,"cacheCreationTokens":1})",
       tokens(0, 0, 18446744073709551615u, 1, 0), "cache sum past the range"},
  };
  for (const auto& c : cases) {
    Session session;
    auto facts = session.read(turn(c.usage));
    ASSERT_TRUE(facts) << c.why;
    ASSERT_EQ(facts->usages.size(), 1u) << c.why;
    EXPECT_EQ(facts->usages[0].tokens, c.want) << c.why;
    EXPECT_EQ(facts->usages[0].key, "g|p:p1|") << c.why;
  }
}

TEST(GrokBuild, Moments) {
  struct Case {
    std::string line;
    std::optional<std::int64_t> time;
  } cases[] = {
      {R"({"timestamp":1700000000.5})", 1'700'000'000'500},
      {R"({"timestamp":1700000000500})", 1'700'000'000'500},
      {R"({"timestamp":"1700000000"})", 1'700'000'000'000},
      {R"({"timestamp":0})", std::nullopt},
      {R"({"timestamp":-1})", std::nullopt},
      {R"({"timestamp":"soon"})", std::nullopt},
      {R"({"timestamp":1700000000,"params":{"_meta":{"agentTimestampMs":1700000001000}}})", 1'700'000'001'000},
      {R"({"timestamp":1700000000,"params":{"_meta":{"agentTimestampMs":0}}})", 1'700'000'000'000},
      {R"({"params":{"_meta":{"agentTimestampMs":"1700000002"}}})", 1'700'000'002'000},
      {R"({"timestamp":1700000000,"params":{"update":{"_meta":{"agentTimestampMs":1700000001000}}}})",
       1'700'000'000'000},
  };
  for (const auto& c : cases) {
    Session session;
    auto facts = session.read(c.line);
    ASSERT_TRUE(facts) << c.line;
    EXPECT_EQ(facts->time, c.time) << c.line;
    EXPECT_TRUE(facts->usages.empty()) << c.line;
    EXPECT_EQ(facts->model, std::nullopt) << c.line;
  }
}

TEST(GrokBuild, ModelsAndKeys) {
  Session session;
  // An update of another kind names the model of later turns.
  auto facts = session.read(
      R"({"timestamp":1700000000,"params":{"update":{"sessionUpdate":"agent_message_chunk","_meta":{"modelId":"grok-4"},)"sv
      R"("usage":{"inputTokens":5}}}})");
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->usages.empty());
  EXPECT_EQ(facts->time, 1'700'000'000'000);
  EXPECT_EQ(session.model, "grok-4");

  facts = session.read(turn(R"({"outputTokens":3})", ""));
  ASSERT_TRUE(facts);
  ASSERT_EQ(facts->usages.size(), 1u);
  EXPECT_EQ(facts->usages[0].model, "grok-4");
  EXPECT_EQ(facts->usages[0].key, std::nullopt) << "no prompt or event id";
  EXPECT_EQ(facts->model, std::nullopt) << "the line names no model of its own";

  facts = session.read(R"({"params":{"_meta":{"eventId":"e1"},"update":{"sessionUpdate":"turn_completed",)"sv
                       R"("promptId":"bad id","usage":{"outputTokens":3}}}})");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->usages.at(0).key, "g|e:e1|grok-4") << "a refused prompt id falls to the event id";

  const std::string long_name(81, 'm');
  facts = session.read(turn(R"({"inputTokens":9,"modelUsage":{"b-model":{"outputTokens":2},"a-model":{"outputTokens":1,)"
                            R"("modelUsage":{"x":{"outputTokens":100}}},")" +
                            long_name + R"(":{"outputTokens":4},"zero":{"outputTokens":0}}})"));
  ASSERT_TRUE(facts);
  ASSERT_EQ(facts->usages.size(), 3u) << "one per member with counts; the top-level counts are not used";
  EXPECT_EQ(facts->usages[0].model, "a-model");
  EXPECT_EQ(facts->usages[0].key, "g|p:p1|a-model");
  EXPECT_EQ(facts->usages[0].tokens, tokens(0, 1, 0, 0, 0)) << "a member's own models are not looked at";
  EXPECT_EQ(facts->usages[1].model, "b-model");
  EXPECT_EQ(facts->usages[1].key, "g|p:p1|b-model");
  EXPECT_EQ(facts->usages[2].model, std::nullopt) << "81 characters";
  EXPECT_EQ(facts->usages[2].key, "g|p:p1|");

  facts = session.read(turn(R"({"inputTokens":9,"modelUsage":{}})"));
  ASSERT_TRUE(facts);
  ASSERT_EQ(facts->usages.size(), 1u) << "an empty map uses the top-level counts";
  EXPECT_EQ(facts->usages[0].model, "grok-4");

  // A completed turn without usage, and a turn whose counts are all 0.
  facts = session.read(R"({"timestamp":1,"params":{"update":{"sessionUpdate":"turn_completed"}}})"sv);
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->usages.empty());
  EXPECT_EQ(facts->time, 1000);
  facts = session.read(turn(R"({"inputTokens":0})"));
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->usages.empty());
  EXPECT_EQ(facts->time, 1'700'000'000'000);
}

TEST(GrokBuild, ThroughTheFileReader) {
  const auto reader = format_row(LogFormat::GrokBuild).line_reader();
  EXPECT_TRUE(reader->read(R"({"params":{"update":{"_meta":{"modelId":"grok-4"}}}})"));
  auto facts = reader->read(turn(R"({"outputTokens":3})"));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->usages.at(0).model, "grok-4");
}

TEST(GrokBuild, UnreadableLinesChangeNothing) {
  Session session;
  const std::string deep = [] {
    std::string usage = R"({"outputTokens":1})";
    for (int i = 0; i < MAX_MODEL_USAGE_DEPTH + 1; ++i) usage = R"({"modelUsage":{"m":)" + usage + "}}";
    return usage;
  }();
  for (const std::string& line : {
           turn(R"({"inputTokens":-1})"),
           turn(R"({"inputTokens":1.5})"),
           turn(R"({"inputTokens":"12"})"),
           turn(R"({"modelUsage":{"a":{"outputTokens":-1}}})"),
           turn(R"({"modelUsage":{"a":{"modelUsage":{"b":{"outputTokens":"1"}}}}})"),
           turn(R"({"modelUsage":[1]})"),
           turn(R"({"outputTokens":1})", R"("prompt_id":"a","promptId":"b",)"),
           std::string(R"({"params":{"update":{"_meta":{"modelId":"m"},"sessionUpdate":5}}})"),
           std::string(R"({"params":{"update":{"_meta":{"modelId":"m"}}}} ,)"),
           turn(deep),
       }) {
    EXPECT_EQ(session.read(line), std::nullopt) << line;
    EXPECT_EQ(session.model, std::nullopt) << line;
  }
  // Records may be written as arrays of their values in key order.
  auto facts = session.read(R"([1700000000,[["turn_completed","p2",[10,2]]]])"sv);
  ASSERT_TRUE(facts);
  ASSERT_EQ(facts->usages.size(), 1u);
  EXPECT_EQ(facts->usages[0].key, "g|p:p2|");
  EXPECT_EQ(facts->usages[0].tokens, tokens(10, 2, 0, 0, 0));
}

// At every depth: keys are recognised as written or, written with escapes,
// as decoded; a key given twice or a value of the wrong type makes the line
// unreadable; a record may be null, or written as an array of its values.
TEST(GrokBuild, RecordsAtEveryLevel) {
  struct Case {
    std::string line;
    bool readable;
    std::optional<std::int64_t> time;
    std::optional<std::string> key;  // of the one usage, when there is one
  } cases[] = {
      {R"({"time\u0073tamp":1700000000})", true, 1'700'000'000'000, std::nullopt},
      {"{\"timestamp\xff\":5,\"timestamp\":1700000000}", true, 1'700'000'000'000, std::nullopt},
      {R"({"timestamp":1,"time\u0073tamp":2})", false, std::nullopt, std::nullopt},
      {R"({"params":{"_meta":{},"_meta":{}}})", false, std::nullopt, std::nullopt},
      {R"({"params":{"_meta":{"eventId":"a","event\u0049d":"b"}}})", false, std::nullopt, std::nullopt},
      {R"({"params":{"update":{"_meta":{"modelId":"m","modelId":"m"}}}})", false, std::nullopt, std::nullopt},
      {R"({"params":{"update":{"usage":{},"usage":{}}}})", false, std::nullopt, std::nullopt},
      {R"({"timestamp":1700000000,"params":null})", true, 1'700'000'000'000, std::nullopt},
      {R"({"params":{"update":null,"_meta":null}})", true, std::nullopt, std::nullopt},
      {R"({"params":{"update":{"_meta":null,"usage":null,"sessionUpdate":null,"promptId":null}}})", true,
       std::nullopt, std::nullopt},
      {R"({"params":5})", false, std::nullopt, std::nullopt},
      {R"({"params":{"update":"turn_completed"}})", false, std::nullopt, std::nullopt},
      {R"({"params":{"_meta":{"eventId":5}}})", false, std::nullopt, std::nullopt},
      {R"({"params":{"update":{"_meta":{"modelId":true}}}})", false, std::nullopt, std::nullopt},
      {R"({"params":{"update":{"promptId":["p"]}}})", false, std::nullopt, std::nullopt},
      {R"({"params":{"update":{"usage":"many"}}})", false, std::nullopt, std::nullopt},
      {"null", false, std::nullopt, std::nullopt},
      {R"("text")", false, std::nullopt, std::nullopt},
      {R"({"timestamp":1700000000,"params":[["turn_completed","p3",[10,2]],{"eventId":"e"}]})", true,
       1'700'000'000'000, "g|p:p3|"},
      {R"({"params":{"update":["turn_completed",null,{"outputTokens":2}],"_meta":[1700000005,"e5"]}})", true,
       1'700'000'005'000, "g|e:e5|"},
      {R"({"params":{"_meta":{"agentTimestampMs":"1700000003"},"update":{"session\u0055pdate":"turn_completed",)"
       R"("prompt\u005fid":"p4","usage":{"outputTokens":2}}}})",
       true, 1'700'000'003'000, "g|p:p4|"},
      {R"({"params":{"update":{"sessionUpdate":"turn_completed","promptId":"p5","usage":{"outputTokens":2},)"
       R"("_meta":[1,"e",5]}}})",
       false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Session session;
    // As the watcher hands lines on: in place, a line not UTF-8 read repaired.
    const std::string padded = c.line + std::string(LINE_PADDING, '\0');
    const auto facts = session.read(PaddedLine{std::string_view(padded).substr(0, c.line.size())});
    ASSERT_EQ(facts.has_value(), c.readable) << c.line;
    if (!facts) continue;
    EXPECT_EQ(facts->time, c.time) << c.line;
    if (!c.key) {
      EXPECT_TRUE(facts->usages.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(facts->usages.size(), 1u) << c.line;
    EXPECT_EQ(facts->usages[0].key, c.key) << c.line;
  }
}

}  // namespace
}  // namespace tracker_core::agent_logs::grok_build
