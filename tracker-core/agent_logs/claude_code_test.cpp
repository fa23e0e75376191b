#include "tracker-core/agent_logs/claude_code.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tracker_core::agent_logs {
// Readable failures.
void PrintTo(const LineFacts& f, std::ostream* os) {
  *os << "{time " << (f.time ? std::to_string(*f.time) : "-") << ", sign "
      << (f.sign ? std::string(to_text(*f.sign)) : "-") << "/" << int(f.prompt_from) << "/" << int(f.reply_end) << ", model " << f.model.value_or("-")
      << ", side " << f.side << ", limit " << f.limit << ", usages [";
  for (const Usage& u : f.usages)
    *os << "{" << u.model.value_or("-") << " " << u.key.value_or("-") << " " << u.id.value_or("-") << " "
        << u.tokens.input << "/" << u.tokens.output << "/" << u.tokens.cache_read << "/" << u.tokens.cache_write << "/"
        << u.tokens.cache_write_1h << "/" << u.tokens.reasoning << "}";
  *os << "]}";
}
}  // namespace tracker_core::agent_logs

namespace tracker_core::agent_logs::claude_code {
namespace {

constexpr std::int64_t T0 = 1'748'772'000'000;  // 2025-06-01T10:00:00Z
const std::string TS = R"("timestamp":"2025-06-01T10:00:00.000Z")";

Usage usage(std::optional<std::string> model, std::optional<std::string> key, std::optional<std::string> id, Tokens t) {
  return Usage{std::move(model), std::move(key), std::move(id), t};
}

Tokens tokens(std::uint64_t in, std::uint64_t out, std::uint64_t read = 0, std::uint64_t write = 0,
              std::uint64_t write_1h = 0) {
  return Tokens{in, out, read, write, write_1h, 0};
}

LineFacts facts(std::optional<Sign> sign) {
  LineFacts f;
  f.time = T0;
  f.sign = sign;
  return f;
}
LineFacts facts(Sign sign, PromptFrom from) {
  LineFacts f = facts(sign);
  f.prompt_from = from;
  return f;
}
LineFacts facts(Sign sign, ReplyEnd end) {
  LineFacts f = facts(sign);
  f.reply_end = end;
  return f;
}

LineFacts with_model(LineFacts f, std::string model) {
  f.model = std::move(model);
  return f;
}

LineFacts with_usages(LineFacts f, std::vector<Usage> u) {
  f.usages = std::move(u);
  return f;
}

std::string assistant(std::string_view entry_extra, std::string_view message_body) {
  return "{\"type\":\"assistant\"," + TS + std::string(entry_extra) + ",\"message\":{" + std::string(message_body) + "}}";
}

std::string user(std::string_view entry_extra, std::string_view content) {
  return "{\"type\":\"user\"," + TS + std::string(entry_extra) + ",\"message\":{\"role\":\"user\",\"content\":" +
         std::string(content) + "}}";
}

const std::string TEXT_REPLY = R"("content":[{"type":"text","text":"Done."}])";
const std::string USAGE_5M_1H =
    R"("usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":100,)"
    R"("cache_creation":{"ephemeral_5m_input_tokens":20,"ephemeral_1h_input_tokens":30}})";

struct Case {
  std::string name;
  std::string line;
  std::optional<LineFacts> want;
};

// One table of cases; kept together so a reader sees every shape of a log line side by side.
std::vector<Case> cases() {
  const LineFacts reply_end = with_model(facts(Sign::Reply, ReplyEnd::EndsTurn), "m1");
  const std::string msg01 = R"("id":"msg_01","model":"m1","stop_reason":"end_turn",)" + TEXT_REPLY + ",";
  return {
      // ---- Usages and their keys ----
      {"UsageWithCacheCreation", assistant(R"(,"requestId":"req_1")", msg01 + USAGE_5M_1H),
       with_usages(reply_end, {usage("m1", "msg_01:req_1", "msg_01", tokens(10, 5, 100, 50, 30))})},
      {"CacheCreationInputTokensWithoutBreakdown",
       assistant(R"(,"requestId":"req_1")",
                 msg01 + R"("usage":{"input_tokens":10,"output_tokens":5,"cache_creation_input_tokens":70})"),
       with_usages(reply_end, {usage("m1", "msg_01:req_1", "msg_01", tokens(10, 5, 0, 70, 0))})},
      {"RequestIdAlias", assistant(R"(,"request_id":"req_1")", msg01 + R"("usage":{"output_tokens":1})"),
       with_usages(reply_end, {usage("m1", "msg_01:req_1", "msg_01", tokens(0, 1))})},
      {"SessionKeyWithoutRequest", assistant(R"(,"sessionId":"s1")", msg01 + R"("usage":{"output_tokens":1})"),
       with_usages(reply_end, {usage("m1", "msg_01:s:s1", "msg_01", tokens(0, 1))})},
      {"RefusedRequestIdFallsToSession",
       assistant(R"(,"requestId":"req 1","sessionId":"s1")", msg01 + R"("usage":{"output_tokens":1})"),
       with_usages(reply_end, {usage("m1", "msg_01:s:s1", "msg_01", tokens(0, 1))})},
      {"MessageIdAloneIsKey", assistant("", msg01 + R"("usage":{"output_tokens":1})"),
       with_usages(reply_end, {usage("m1", "msg_01", "msg_01", tokens(0, 1))})},
      {"OtherIdIsNoKey",
       assistant("", R"("id":"abc","model":"m1","stop_reason":"end_turn",)" + TEXT_REPLY + R"(,"usage":{"output_tokens":1})"),
       with_usages(reply_end, {usage("m1", std::nullopt, "abc", tokens(0, 1))})},
      {"RefusedMessageIdHasNeitherIdNorKey",
       assistant(R"(,"requestId":"req_1")",
                 R"("id":"msg 01","model":"m1","stop_reason":"end_turn",)" + TEXT_REPLY + R"(,"usage":{"output_tokens":1})"),
       with_usages(reply_end, {usage("m1", std::nullopt, std::nullopt, tokens(0, 1))})},
      {"AllZeroCountsNoUsage", assistant("", msg01 + R"("usage":{"input_tokens":0,"output_tokens":0})"), reply_end},

      // ---- A partial record: only a positive input count before a stop reason ----
      {"PartialInputOnly",
       assistant("", R"("id":"msg_01","model":"m1","stop_reason":null,"usage":{"input_tokens":3})"),
       with_model(facts(std::nullopt), "m1")},
      {"PartialWithZeroOutput",
       assistant("", R"("id":"msg_01","model":"m1","usage":{"input_tokens":3,"output_tokens":0})"),
       with_model(facts(std::nullopt), "m1")},
      {"ZeroCacheReadMakesItWhole",
       assistant("", R"("id":"msg_01","model":"m1","usage":{"input_tokens":3,"cache_read_input_tokens":0})"),
       with_usages(with_model(facts(std::nullopt), "m1"), {usage("m1", "msg_01", "msg_01", tokens(3, 0))})},
      {"StopReasonMakesItWhole",
       assistant("", R"("id":"msg_01","model":"m1","stop_reason":"tool_use","usage":{"input_tokens":3})"),
       with_usages(with_model(facts(std::nullopt), "m1"), {usage("m1", "msg_01", "msg_01", tokens(3, 0))})},

      // ---- Signs of assistant entries ----
      {"ToolUseBeatsText",
       assistant("", R"("model":"m1","content":[{"type":"text","text":"x"},{"type":"tool_use","id":"t","input":{}}])"),
       with_model(facts(Sign::ToolCall), "m1")},
      {"ThinkingOnly", assistant("", R"("model":"m1","content":[{"type":"thinking","thinking":"hmm"}])"),
       with_model(facts(Sign::Thinking), "m1")},
      {"RedactedThinking", assistant("", R"("model":"m1","content":[{"type":"redacted_thinking","data":"x"}])"),
       with_model(facts(Sign::Thinking), "m1")},
      {"TextGoesOnWithoutEndTurn",
       assistant("", R"("model":"m1","stop_reason":"tool_use","content":[{"type":"text","text":"x"}])"),
       with_model(facts(Sign::Reply, ReplyEnd::GoesOn), "m1")},
      {"TextContentHasNoSign", assistant("", R"("model":"m1","content":"plain")"), with_model(facts(std::nullopt), "m1")},
      {"EmptyListHasNoSign", assistant("", R"("model":"m1","content":[])"), with_model(facts(std::nullopt), "m1")},
      {"RefusedModel", assistant("", R"("model":"has space","content":[])"), facts(std::nullopt)},

      // ---- Synthetic replies and limits ----
      {"SyntheticLimit",
       assistant("", R"("id":"msg_02","model":"<synthetic>","content":[{"type":"text","text":"You've HIT YOUR LIMIT · resets 5pm"}],)"
                     R"("usage":{"input_tokens":5,"output_tokens":5})"),
       [] {
         LineFacts f = facts(Sign::Reply, ReplyEnd::EndsTurn);
         f.limit = true;
         return f;
       }()},
      {"SyntheticTextContentLimit", assistant("", R"("model":"<synthetic>","content":"Usage limit reached.")"),
       [] {
         LineFacts f = facts(Sign::Reply, ReplyEnd::EndsTurn);
         f.limit = true;
         return f;
       }()},
      {"SyntheticWithoutContent", assistant("", R"("model":"<synthetic>")"), facts(Sign::Reply, ReplyEnd::EndsTurn)},

      // ---- Fast mode and advisor iterations ----
      {"FastModel", assistant("", msg01 + R"("usage":{"output_tokens":1,"speed":"fast"})"),
       with_usages(reply_end, {usage("m1-fast", "msg_01", "msg_01", tokens(0, 1))})},
      {"AdvisorIterations",
       assistant(R"(,"requestId":"r")",
                 msg01 + R"("usage":{"output_tokens":1,"iterations":[)"
                         R"({"type":"advisor_message","model":"adv","input_tokens":7},)"
                         R"({"type":"other","model":"adv","input_tokens":9},)"
                         R"({"type":"advisor_message","input_tokens":4},)"
                         R"({"type":"advisor_message","model":"adv","output_tokens":2,"speed":"fast"}]})"),
       with_usages(reply_end, {usage("m1", "msg_01:r", "msg_01", tokens(0, 1)),
                               usage("adv", "msg_01:r:advisor:0", std::nullopt, tokens(7, 0)),
                               usage("adv-fast", "msg_01:r:advisor:2", std::nullopt, tokens(0, 2))})},
      {"AdvisorWithoutKeyAndPartialOwnUsage",
       assistant("", R"("model":"m1","usage":{"input_tokens":3,"iterations":[{"type":"advisor_message","model":"adv","input_tokens":3}]})"),
       with_usages(with_model(facts(std::nullopt), "m1"), {usage("adv", std::nullopt, std::nullopt, tokens(3, 0))})},

      // ---- User entries ----
      {"Interrupted", user("", R"("[Request interrupted by user]")"), facts(Sign::Interrupted)},
      {"SystemReminderOnly", user("", R"("<system-reminder>x</system-reminder>\n ")"), facts(Sign::Aside)},
      {"EmptyTextIsPrompt", user("", R"("")"), facts(Sign::Prompt, PromptFrom::Typed)},
      {"NullContentIsPrompt", user("", "null"), facts(Sign::Prompt, PromptFrom::Typed)},
      {"ObjectContentIsPrompt", user("", R"({"a":[1,2]})"), facts(Sign::Prompt, PromptFrom::Typed)},
      {"ReminderAndPromptIsPrompt",
       user("", R"([{"type":"text","text":"<system-reminder>x</system-reminder>"},{"type":"text","text":"fix it"}])"),
       facts(Sign::Prompt, PromptFrom::Typed)},
      {"ToolResult", user("", R"([{"type":"tool_result","tool_use_id":"t","content":"ok"}])"), facts(Sign::ToolResult)},
      {"RefusedToolCall", user(R"(,"toolDenialKind":{"x":1})", R"([{"type":"tool_result","content":"no"}])"),
       facts(Sign::Output)},
      {"NullDenialIsNoDenial", user(R"(,"toolDenialKind":null)", R"([{"type":"tool_result","content":"ok"}])"),
       facts(Sign::ToolResult)},
      {"MetaToolResultIsAside", user(R"(,"isMeta":true)", R"([{"type":"tool_result","content":"ok"}])"),
       facts(Sign::Aside)},
      {"MetaPromptIsAside", user(R"(,"isMeta":true)", R"("hello")"), facts(Sign::Aside)},
      {"CompactSummaryIsAside", user(R"(,"isCompactSummary":true)", R"("summary")"), facts(Sign::Aside)},
      {"CommandOutputEvenWhenMeta", user(R"(,"isMeta":true)", R"("<local-command-stdout>ok</local-command-stdout>")"),
       facts(Sign::Output)},

      // ---- Where a prompt came from ----
      {"OriginPeer", user(R"(,"origin":{"kind":"peer"})", R"("go")"), facts(Sign::Prompt, PromptFrom::Program)},
      {"SourceSdk", user(R"(,"promptSource":"sdk")", R"("go")"), facts(Sign::Prompt, PromptFrom::Program)},
      {"SourceSdkHumanOrigin", user(R"(,"promptSource":"sdk","origin":{"kind":"human"})", R"("go")"),
       facts(Sign::Prompt, PromptFrom::Typed)},
      {"SourceSdkHumanTurn", user(R"(,"promptSource":"sdk","turnOrigin":"human")", R"("go")"),
       facts(Sign::Prompt, PromptFrom::Typed)},
      {"TurnScheduledBeatsHuman", user(R"(,"origin":{"kind":"human"},"turnOrigin":"scheduled")", R"("go")"),
       facts(Sign::Prompt, PromptFrom::Program)},
      {"RemoteInsideWord", user(R"(,"origin":{"kind":"xremotey"})", R"("go")"), facts(Sign::Prompt, PromptFrom::Remote)},
      {"BridgeTurn", user(R"(,"turnOrigin":"via-bridge")", R"("go")"), facts(Sign::Prompt, PromptFrom::Remote)},
      {"SkipSlashCommandsIsRemote", user(R"(,"queueSkipSlashCommands":true)", R"("go")"),
       facts(Sign::Prompt, PromptFrom::Remote)},
      {"Queued", user(R"(,"promptSource":"queued")", R"("go")"), facts(Sign::Prompt, PromptFrom::Queued)},
      {"Typed", user("", R"("go")"), facts(Sign::Prompt, PromptFrom::Typed)},

      // ---- Other entries and side chains ----
      {"OtherTypeIsAside", "{\"type\":\"summary\"," + TS + ",\"leafUuid\":\"x\"}", facts(Sign::Aside)},
      {"PlusZeroTime", R"({"type":"summary","timestamp":"2025-06-01T10:00:00+00:00"})", facts(Sign::Aside)},
      {"UnreadableTimeIsNone", R"({"type":"summary","timestamp":"yesterday"})",
       [] {
         LineFacts f = facts(Sign::Aside);
         f.time.reset();
         return f;
       }()},
      {"Sidechain", user(R"(,"isSidechain":true)", R"("go")"),
       [] {
         LineFacts f = facts(Sign::Prompt, PromptFrom::Typed);
         f.side = true;
         return f;
       }()},

      // ---- Lines that yield nothing ----
      {"NoType", "{" + TS + "}", std::nullopt},
      {"NullType", R"({"type":null})", std::nullopt},
      {"LongTypeIsDropped", R"({"type":")" + std::string(65, 'a') + "\"}", std::nullopt},
      {"AssistantWithoutMessage", R"({"type":"assistant"})", std::nullopt},
      {"UserWithNullMessage", R"({"type":"user","message":null})", std::nullopt},
      {"OriginNull", user(R"(,"origin":null)", R"("go")"), std::nullopt},
      {"OriginText", user(R"(,"origin":"human")", R"("go")"), std::nullopt},
      {"MetaNull", user(R"(,"isMeta":null)", R"("go")"), std::nullopt},
      {"BothRequestIdNames", assistant(R"(,"requestId":"a","request_id":"b")", msg01 + R"("usage":{"output_tokens":1})"),
       std::nullopt},
      {"TypeTwice", R"({"type":"user","type":"user","message":{}})", std::nullopt},
      {"ContentNumber", user("", "5"), std::nullopt},
      {"ContentElementText", user("", R"(["x"])"), std::nullopt},
      {"ContentElementNull", user("", "[null]"), std::nullopt},
      {"PartTextNumber", user("", R"([{"type":"text","text":1}])"), std::nullopt},
      {"NegativeCount", assistant("", msg01 + R"("usage":{"output_tokens":-1})"), std::nullopt},
      {"FractionCount", assistant("", msg01 + R"("usage":{"output_tokens":1.5})"), std::nullopt},
      {"ExponentCount", assistant("", msg01 + R"("usage":{"output_tokens":1e3})"), std::nullopt},
      {"TextCount", assistant("", msg01 + R"("usage":{"output_tokens":"1"})"), std::nullopt},
      {"CountPast64Bits", assistant("", msg01 + R"("usage":{"output_tokens":18446744073709551616})"), std::nullopt},
      {"BadNestedIteration", assistant("", msg01 + R"("usage":{"iterations":[{"type":"x","iterations":[1]}]})"),
       std::nullopt},
      {"BadSkippedValue", R"({"type":"summary","other":[1,}]})", std::nullopt},
      {"TrailingBytes", R"({"type":"summary"} x)", std::nullopt},
      {"NotAnObject", R"(["type","user"])", std::nullopt},
      {"NotJson", "type: user", std::nullopt},
  };
}

TEST(ClaudeCodeRead, Cases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.line), c.want) << c.line;
    // Parsed in place from a padded line, the same.
    std::string padded = c.line;
    padded.reserve(padded.size() + LINE_PADDING);
    EXPECT_EQ(read(padded), c.want);
  }
}

TEST(ClaudeCodeRead, ReplyOnSeveralLinesKeepsOneKey) {
  // Claude Code logs one line per content block of a reply.
  const std::string body = R"("id":"msg_01","model":"m1","usage":{"input_tokens":4,"output_tokens":9,"cache_read_input_tokens":1},)";
  const std::vector<std::string> lines = {
      assistant(R"(,"requestId":"req_1")", body + R"("content":[{"type":"thinking","thinking":"."}])"),
      assistant(R"(,"requestId":"req_1")", body + R"("content":[{"type":"text","text":"a"}])"),
      assistant(R"(,"requestId":"req_1")", body + R"("stop_reason":"tool_use","content":[{"type":"tool_use","id":"t"}])"),
  };
  for (const std::string& line : lines) {
    auto f = read(line);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->usages.size(), 1u);
    EXPECT_EQ(f->usages[0].key, "msg_01:req_1");
  }
}

}  // namespace
}  // namespace tracker_core::agent_logs::claude_code
