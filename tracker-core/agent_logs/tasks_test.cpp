#include "tracker-core/agent_logs/tasks.h"

#include <gtest/gtest.h>

#include <string>

#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::agent_logs::tasks {
namespace {

using tracker_core::testing::TempFolder;

Tokens tokens(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read, std::uint64_t cache_write) {
  Tokens t;
  t.input = input;
  t.output = output;
  t.cache_read = cache_read;
  t.cache_write = cache_write;
  return t;
}

// A row of "ui_messages.json" whose text holds the counts.
std::string row(std::string_view ts, std::string_view counts, std::string_view say = "api_req_started",
                std::string_view more = "") {
  std::string text;
  for (char c : counts) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return R"({"ts":)" + std::string(ts) + R"(,"type":"say","say":")" + std::string(say) + R"(","text":")" + text +
         "\"" + std::string(more) + "}";
}

std::string rows(std::initializer_list<std::string> items) {
  std::string out = "[";
  for (const auto& item : items) out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}

class TaskFolders : public ::testing::Test {
 protected:
  std::vector<LineFacts> read_task(LogFormat format, std::string_view content, std::string_view task = "t1") {
    return read(format, folder_.write(std::string(task) + "/ui_messages.json", content));
  }
  TempFolder folder_;
};

TEST_F(TaskFolders, SizeLimit) {
  const std::string content = rows({row("1700000000000", R"({"tokensIn":5})")});
  std::string at_limit = content;
  at_limit.resize(MAX_FILE_BYTES, ' ');  // white space after the value is allowed
  auto facts = read_task(LogFormat::Cline, at_limit);
  ASSERT_EQ(facts.size(), 1u) << "exactly the limit is read";
  EXPECT_EQ(facts[0].usages.at(0).tokens, tokens(5, 0, 0, 0));

  at_limit += ' ';
  EXPECT_TRUE(read_task(LogFormat::Cline, at_limit).empty()) << "one byte over is skipped";
  EXPECT_TRUE(read(LogFormat::Cline, folder_.path() / "missing" / "ui_messages.json").empty());
}

TEST_F(TaskFolders, RowsAndTheirFacts) {
  struct Case {
    LogFormat format;
    std::string row;
    std::optional<Tokens> want;
    std::optional<std::string> model;
    std::string key;
    const char* why;
  } cases[] = {
      {LogFormat::RooCode, row("1762041600000", R"({"tokensIn":1000,"tokensOut":9,"cacheReads":300,"cacheWrites":200})"),
       tokens(500, 9, 300, 200), std::nullopt, "roo:t1:1762041600000:api_req_started",
       "after the cut-over the caches are inside tokensIn"},
      {LogFormat::RooCode, row("1762041599999", R"({"tokensIn":1000,"cacheReads":300,"cacheWrites":200})"),
       tokens(1000, 0, 300, 200), std::nullopt, "roo:t1:1762041599999:api_req_started", "before the cut-over"},
      {LogFormat::RooCode,
       row("1762041599999", R"({"tokensIn":1000,"cacheReads":300,"cacheWrites":200,"apiProtocol":"openai"})"),
       tokens(500, 0, 300, 200), "protocol:openai", "roo:t1:1762041599999:api_req_started",
       "an OpenAI-style protocol before the cut-over"},
      {LogFormat::KiloCode,
       row("1762041599999", R"({"tokensIn":1000,"cacheReads":300,"cacheWrites":200,"apiProtocol":" vendor/OpenAI "})"),
       tokens(500, 0, 300, 200), std::nullopt, "kilo:t1:1762041599999:api_req_started",
       "the last part of the protocol, any case"},
      {LogFormat::KiloCode, row("1762041599999", R"({"tokensIn":100,"cacheReads":300,"apiProtocol":"openai/x"})"),
       tokens(100, 0, 300, 0), std::nullopt, "kilo:t1:1762041599999:api_req_started", "another last part"},
      {LogFormat::Cline, row("1762041600000", R"({"tokensIn":1000,"cacheReads":300,"cacheWrites":200,"apiProtocol":"openai"})"),
       tokens(1000, 0, 300, 200), std::nullopt, "cline:t1:1762041600000:api_req_started", "Cline keeps tokensIn"},
      {LogFormat::RooCode, row("1762041700000", R"({"tokensIn":100,"cacheReads":300})"), tokens(0, 0, 300, 0),
       std::nullopt, "roo:t1:1762041700000:api_req_started", "the subtraction stops at 0"},
      {LogFormat::Cline, row("5", R"({"tokensOut":3})", "subagent_usage"), tokens(0, 3, 0, 0), std::nullopt,
       "cline:t1:5:subagent_usage", "sub-agent usage counts in Cline"},
      {LogFormat::RooCode, row("5", R"({"tokensOut":3})", "subagent_usage"), std::nullopt, std::nullopt, "",
       "and not in Roo Code"},
      {LogFormat::KiloCode, row("5", R"({"tokensOut":3})", "subagent_usage"), std::nullopt, std::nullopt, "",
       "nor in Kilo Code"},
      {LogFormat::Cline, row("5", R"({"tokensOut":3})", "api_req_finished"), std::nullopt, std::nullopt, "",
       "another say"},
      {LogFormat::Cline, R"({"say":"api_req_started","text":"{\"tokensOut\":3}"})", std::nullopt, std::nullopt, "",
       "no ts"},
      {LogFormat::Cline, R"({"ts":"2025-01-01T00:00:00.000Z","say":"api_req_started","text":"{\"tokensOut\":3}"})",
       tokens(0, 3, 0, 0), std::nullopt, "cline:t1:1735689600000:api_req_started", "ts as a time stamp"},
      {LogFormat::Cline,
       R"({"ts":"2025-01-01T00:00:00.000000000000000000000Z","say":"api_req_started","text":"{\"tokensOut\":3}"})",
       std::nullopt, std::nullopt, "", "a ts text over 40 bytes"},
      {LogFormat::Cline, R"({"ts":5.9,"say":"api_req_started","text":"{\"tokensOut\":3}"})", tokens(0, 3, 0, 0),
       std::nullopt, "cline:t1:5:api_req_started", "fractional ts truncated"},
      {LogFormat::Cline, R"({"ts":1e300,"say":"api_req_started","text":"{\"tokensOut\":3}"})", tokens(0, 3, 0, 0),
       std::nullopt, "cline:t1:9223372036854775807:api_req_started", "huge ts clamped"},
      {LogFormat::Cline, R"({"ts":5,"say":"api_req_started","text":"not json"})", std::nullopt, std::nullopt, "",
       "text that is not JSON"},
      {LogFormat::Cline, R"({"ts":5,"say":"api_req_started","text":"[1,2]"})", std::nullopt, std::nullopt, "",
       "text that is no object"},
      {LogFormat::Cline, row("5", R"({"tokensIn":1,"tokensIn":2})"), std::nullopt, std::nullopt, "",
       "a count given twice"},
      {LogFormat::Cline, row("5", R"({"tokensIn":-4,"tokensOut":"7","cacheReads":"x","cacheWrites":1.9})"),
       tokens(0, 7, 0, 1), std::nullopt, "cline:t1:5:api_req_started", "loose counts"},
      {LogFormat::Cline, row("5", R"({"tokensIn":1e30})"), tokens(18446744073709551615u, 0, 0, 0), std::nullopt,
       "cline:t1:5:api_req_started", "a huge count is clamped"},
      {LogFormat::Cline, row("5", R"({"tokensIn":0,"tokensOut":-1})"), std::nullopt, std::nullopt, "",
       "all counts 0"},
      {LogFormat::Cline, row("5", R"({"tokensOut":1})", "api_req_started", R"(,"modelInfo":{"modelId":"c"})"),
       tokens(0, 1, 0, 0), "c", "cline:t1:5:api_req_started", "the row's model"},
      {LogFormat::RooCode, row("5", R"({"tokensOut":1,"apiProtocol":"Anthropic"})", "api_req_started",
                               R"(,"modelInfo":{"id":"bad model"})"),
       tokens(0, 1, 0, 0), "protocol:anthropic", "roo:t1:5:api_req_started", "a refused model falls to the protocol"},
      {LogFormat::RooCode, row("5", R"({"tokensOut":1,"apiProtocol":"///"})"), tokens(0, 1, 0, 0), std::nullopt,
       "roo:t1:5:api_req_started", "a protocol of slashes"},
      {LogFormat::KiloCode, row("5", R"({"tokensOut":1,"inferenceProvider":" Fireworks AI "})"), tokens(0, 1, 0, 0),
       "provider:fireworks-ai", "kilo:t1:5:api_req_started", "provider label"},
      {LogFormat::KiloCode, row("5", R"({"tokensOut":1,"apiProtocol":"anthropic"})"), tokens(0, 1, 0, 0),
       std::nullopt, "kilo:t1:5:api_req_started", "Kilo Code does not use the protocol"},
  };
  for (const auto& c : cases) {
    const auto facts = read_task(c.format, rows({c.row}));
    if (!c.want) {
      EXPECT_TRUE(facts.empty()) << c.why;
      continue;
    }
    ASSERT_EQ(facts.size(), 1u) << c.why;
    const LineFacts& f = facts[0];
    ASSERT_EQ(f.usages.size(), 1u) << c.why;
    EXPECT_EQ(f.usages[0].tokens, *c.want) << c.why;
    EXPECT_EQ(f.usages[0].key, c.key) << c.why;
    EXPECT_EQ(f.usages[0].model, c.model) << c.why;
    EXPECT_EQ(f.model, c.model) << c.why;
    EXPECT_EQ(f.usages[0].id, std::nullopt) << c.why;
    EXPECT_FALSE(f.sign || f.side || f.limit) << c.why;
  }
}

TEST_F(TaskFolders, WholeFileFailures) {
  const std::string good = row("5", R"({"tokensOut":1})");
  EXPECT_EQ(read_task(LogFormat::Cline, rows({good, good})).size(), 2u);
  EXPECT_TRUE(read_task(LogFormat::Cline, rows({good, R"({"ts":6,"say":7})"})).empty()) << "a say that is a number";
  EXPECT_TRUE(read_task(LogFormat::Cline, rows({good, R"({"ts":6,"text":{}})"})).empty()) << "a text that is no text";
  EXPECT_TRUE(read_task(LogFormat::Cline, rows({good}) + " x").empty()) << "more after the array";
  EXPECT_TRUE(read_task(LogFormat::Cline, R"({"rows":[]})").empty()) << "not an array";
  EXPECT_TRUE(read_task(LogFormat::Cline, "null").empty());
  EXPECT_TRUE(read_task(LogFormat::Cline, rows({good}), "bad task").empty()) << "a folder name that is no id";
  EXPECT_EQ(read_task(LogFormat::Cline, rows({good}), "_t2").size(), 1u) << "which folders are tasks is the listing's";
}

// A number too large for 64 bits and for a double is valid JSON: in a key
// no field reads it loses nothing, in the files, the rows' texts or the
// history; in a time stamp it is clamped as any huge one is.
TEST_F(TaskFolders, NumbersTooLargeForADouble) {
  for (const std::string big : {"1e400", "-1e400", "123456789012345678901234"}) {
    folder_.write("t1/task_metadata.json",
                  R"({"model_usage":[{"ts":1,"model_id":"a","cost":)" + big + R"(}],"size":)" + big + "}");
    const auto facts = read_task(
        LogFormat::Cline, rows({row("5", R"({"tokensOut":1,"cost":)" + big + "}", "api_req_started",
                                    R"(,"conversationHistoryIndex":)" + big),
                                row(big, R"({"tokensOut":2})")}));
    ASSERT_EQ(facts.size(), 2u) << big;
    EXPECT_EQ(facts[0].usages[0].key, "cline:t1:5:api_req_started") << big;
    EXPECT_EQ(facts[0].usages[0].tokens, tokens(0, 1, 0, 0)) << big;
    EXPECT_EQ(facts[0].model, "a") << big << ": the history is read";
    EXPECT_EQ(facts[1].time, big.front() == '-' ? INT64_MIN : INT64_MAX) << big;

    const auto session = read(LogFormat::Cline, folder_.write("sessions/s1/s1.messages.json",
                                                               R"({"sessionId":"s1","totalCost":)" + big +
                                                                   R"(,"messages":[{"role":"assistant","cost":)" + big +
                                                                   R"(,"metrics":{"outputTokens":3,"cost":)" + big + "}}]}"));
    ASSERT_EQ(session.size(), 1u) << big;
    EXPECT_EQ(session[0].usages[0].tokens, tokens(0, 3, 0, 0)) << big;
  }
}

TEST_F(TaskFolders, ReadAgainKeepsTheKey) {
  const auto first = read_task(LogFormat::RooCode, rows({row("7", R"({"tokensIn":10})")}));
  const auto grown = read_task(LogFormat::RooCode, rows({row("7", R"({"tokensIn":25,"tokensOut":4})")}));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_EQ(first[0].usages[0].key, grown[0].usages[0].key);
  EXPECT_EQ(grown[0].usages[0].tokens, tokens(25, 4, 0, 0));
}

TEST_F(TaskFolders, ClineModelHistory) {
  folder_.write("t1/task_metadata.json",
                R"({"model_usage":[{"ts":200,"model_id":"b"},{"ts":100,"model_id":"a"},{"ts":150,"model_id":"bad model"},)"
                R"({"model_id":"z"},{"ts":200,"model_id":"b2"}],"files_in_context":[]})");
  const auto facts = read_task(
      LogFormat::Cline,
      rows({row("150", R"({"tokensOut":1})"), row("250", R"({"tokensOut":1})"), row("50", R"({"tokensOut":1})"),
            row("-5", R"({"tokensOut":1})"), row("200", R"({"tokensOut":1})"),
            row("300", R"({"tokensOut":1})", "api_req_started", R"(,"modelInfo":{"modelId":"c"})")}));
  std::vector<std::optional<std::string>> models;
  for (const auto& f : facts) models.push_back(f.usages.at(0).model);
  EXPECT_EQ(models, (std::vector<std::optional<std::string>>{"a", "b2", "z", "z", "b2", "c"}))
      << "by time; an entry without time at 0; equal times in file order; the first entry before all";

  // Roo Code and Kilo Code have no history.
  folder_.write("t2/task_metadata.json", R"({"model_usage":[{"ts":1,"model_id":"a"}]})");
  const auto roo = read_task(LogFormat::RooCode, rows({row("150", R"({"tokensOut":1})")}), "t2");
  ASSERT_EQ(roo.size(), 1u);
  EXPECT_EQ(roo[0].model, std::nullopt);

  // An unreadable history is only empty.
  folder_.write("t3/task_metadata.json", R"({"model_usage":[{"ts":1,"model_id":5}]})");
  const auto unreadable = read_task(LogFormat::Cline, rows({row("150", R"({"tokensOut":1})")}), "t3");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].model, std::nullopt);
}

TEST_F(TaskFolders, CommandLineSessions) {
  const std::string session = R"({"sessionId":"s1","messages":[)"
                              R"({"role":"user","metrics":{"inputTokens":5}},)"
                              R"({"role":"assistant","id":"m-1","ts":1700000000000,"modelInfo":{"modelId":"m1"},)"
                              R"("metrics":{"inputTokens":1000,"outputTokens":20,"cacheReadTokens":300,"cacheWriteTokens":200}},)"
                              R"({"role":"Assistant","metrics":{"inputTokens":5}},)"
                              R"({"role":"assistant","metrics":{"inputTokens":1000,"cacheReadTokens":700,"cacheWriteTokens":500}},)"
                              R"({"role":"assistant","id":"bad id","metrics":{"inputTokens":0,"outputTokens":0}},)"
                              R"({"role":"assistant","id":"bad id","metrics":{"outputTokens":1}},)"
                              R"({"role":"assistant"}]})";
  const auto facts = read(LogFormat::Cline, folder_.write("sessions/s1/s1.Messages.JSON", session));
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].time, 1'700'000'000'000);
  EXPECT_EQ(facts[0].model, "m1");
  EXPECT_EQ(facts[0].usages[0].key, "cline-cli:s1:m-1");
  EXPECT_EQ(facts[0].usages[0].tokens, tokens(500, 20, 300, 200));
  EXPECT_EQ(facts[1].time, std::nullopt);
  EXPECT_EQ(facts[1].usages[0].key, "cline-cli:s1:3") << "numbered by position among all messages";
  EXPECT_EQ(facts[1].usages[0].tokens, tokens(0, 0, 700, 500)) << "the input stops at 0, the caches still count";
  EXPECT_EQ(facts[2].usages[0].key, "cline-cli:s1:5") << "a refused id falls to the position";

  EXPECT_TRUE(read(LogFormat::Cline, folder_.write("a/x.messages.json", R"({"messages":[]})")).empty());
  EXPECT_TRUE(read(LogFormat::Cline, folder_.write("a/y.messages.json", R"({"sessionId":"bad id"})")).empty());
  EXPECT_TRUE(read(LogFormat::Cline, folder_.write("a/z.messages.json", R"({"sessionId":"s","messages":[{"role":1}]})"))
                  .empty());
}

TEST(TaskLabel, CleansProviderNames) {
  struct Case {
    std::string prefix, value;
    std::optional<std::string> want;
  } cases[] = {
      {"provider", " Fireworks AI ", "provider:fireworks-ai"},
      {"protocol", "Anthropic", "protocol:anthropic"},
      {"protocol", "///", std::nullopt},
      {"provider", "  ", std::nullopt},
      {"provider", "Caf\xC3\xA9 Z\xC3\xBCrich", "provider:caf--z-rich"},
      {"provider", "--a.b_c--", "provider:a.b_c"},
      {"provider", std::string(71, 'x'), "provider:" + std::string(71, 'x')},
      {"provider", std::string(72, 'x'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(label(c.prefix, c.value), c.want) << c.value;
}

}  // namespace
}  // namespace tracker_core::agent_logs::tasks
