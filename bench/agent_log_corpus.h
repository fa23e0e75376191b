#pragma once
// Generated session logs of each coding agent, shaped like real ones: the
// same line kinds in the same proportions, the same keys in the same order,
// texts with escapes, ids and time stamps of the real forms, and now and then
// a tool output of megabytes. Each function writes about target_bytes of one
// session; the seed varies the texts and counts, ids goes into every message
// and request id, start_ms is the first line's time.
//
// The counts are chosen so that other tools that read these logs add up the
// same totals: no repeated message ids with other counts, no cached counts
// above the input, at most one shutdown per Copilot CLI session.

#include <cstdint>
#include <random>
#include <string>

#include "bench/claude_code_log.h"
#include "tracker-core/clock.h"

namespace bench_support {

inline std::string iso(std::int64_t ms) { return tracker_core::iso_utc(ms); }

// A 36-character id of the UUID form, different for each n and ids.
inline std::string uuid_of(const std::string& ids, std::uint64_t n) {
  const std::uint64_t h = std::hash<std::string>{}(ids) ^ (n * 0x9e3779b97f4a7c15ull);
  char out[40];
  std::snprintf(out, sizeof out, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(h >> 32),
                static_cast<unsigned>(h >> 16) & 0xffff, static_cast<unsigned>(h) & 0xfff,
                static_cast<unsigned>(n) & 0xfff, static_cast<unsigned long long>(n) & 0xffffffffffffull);
  return out;
}

// A big tool output now and then, ordinary ones otherwise.
inline std::size_t output_size(std::mt19937& rng, int n) {
  return n % 500 == 7 ? (std::size_t{2} << 20) : 1500 + rng() % 9000;
}

// ---- Codex ----

inline std::string codex_log(std::size_t target_bytes, unsigned seed = 7, const std::string& ids = "",
                             std::int64_t start_ms = CLAUDE_CODE_START_MS) {
  std::mt19937 rng(seed);
  std::string log;
  log.reserve(target_bytes + (std::size_t{4} << 20));
  log += R"({"timestamp":")" + iso(start_ms) + R"(","type":"session_meta","payload":{"id":")" + uuid_of(ids, 0) +
         R"(","timestamp":")" + iso(start_ms) +
         R"(","cwd":"/home/dev/project","originator":"codex_cli_rs","cli_version":"0.46.0","instructions":null,"source":"cli","model_provider":"openai","git":{"commit_hash":"3f1a2b4c5d6e7f8091a2b3c4d5e6f708192a3b4c","branch":"main","repository_url":"git@github.com:dev/project.git"}}})"
         "\n";
  std::uint64_t input = 0, cached = 0, output = 0, reasoning = 0;
  for (int n = 0; log.size() < target_bytes; ++n) {
    const std::string ts = R"({"timestamp":")" + iso(start_ms + std::int64_t{n} * 1500 + 1000) + R"(",)";
    switch (n % 10) {
      case 0:
        log += ts + R"("type":"turn_context","payload":{"cwd":"/home/dev/project","approval_policy":"on-request","sandbox_policy":{"mode":"workspace-write","network_access":false,"exclude_tmpdir_env_var":false,"exclude_slash_tmp":false},"model":"gpt-5-codex","effort":"medium","summary":"auto"}})" "\n";
        break;
      case 1:
        log += ts + R"("type":"event_msg","payload":{"type":"user_message","message":")" + escaped_text(rng, 300) +
               R"(","images":[]}})" "\n";
        break;
      case 2:
        log += ts + R"("type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":")" +
               escaped_text(rng, 400) + R"("}],"content":null,"encrypted_content":"gAAAAABo)" +
               std::string(3000, 'A') + R"("}})" "\n";
        break;
      case 3:
      case 5:
        log += ts + R"("type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"rg -n foo src\"],\"workdir\":\"/home/dev/project\"}","call_id":"call_)" +
               ids + std::to_string(n) + R"("}})" "\n";
        break;
      case 4:
      case 6:
        log += ts + R"("type":"response_item","payload":{"type":"function_call_output","call_id":"call_)" + ids +
               std::to_string(n) + R"(","output":"{\"output\":\")" + escaped_text(rng, output_size(rng, n)) +
               R"(\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":0.2}}"}})" "\n";
        break;
      case 7: {
        const std::uint64_t turn_in = 8000 + rng() % 8000, turn_cached = turn_in / 4 * 3, turn_out = 200 + rng() % 900,
                            turn_reasoning = turn_out / 3;
        input += turn_in;
        cached += turn_cached;
        output += turn_out;
        reasoning += turn_reasoning;
        const auto usage = [](std::uint64_t i, std::uint64_t c, std::uint64_t o, std::uint64_t r) {
          return R"({"input_tokens":)" + std::to_string(i) + R"(,"cached_input_tokens":)" + std::to_string(c) +
                 R"(,"output_tokens":)" + std::to_string(o) + R"(,"reasoning_output_tokens":)" + std::to_string(r) +
                 R"(,"total_tokens":)" + std::to_string(i + o) + "}";
        };
        log += ts + R"("type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)" +
               usage(input, cached, output, reasoning) + R"(,"last_token_usage":)" +
               usage(turn_in, turn_cached, turn_out, turn_reasoning) +
               R"(,"model_context_window":272000},"rate_limits":{"primary":{"used_percent":12.0,"window_minutes":300,"resets_in_seconds":9000},"secondary":{"used_percent":3.0,"window_minutes":10080,"resets_in_seconds":500000}}}})" "\n";
        break;
      }
      case 8:
        log += ts + R"("type":"event_msg","payload":{"type":"agent_message","message":")" + escaped_text(rng, 800) +
               R"("}})" "\n";
        break;
      default:
        log += ts + R"("type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
               escaped_text(rng, 800) + R"("}]}})" "\n";
        break;
    }
  }
  return log;
}

// ---- Gemini CLI ----

inline std::string gemini_tokens(std::mt19937& rng) {
  const std::uint64_t input = 20000 + rng() % 8000, cached = input / 4 * 3, output = 100 + rng() % 900,
                      thoughts = rng() % 300;
  return R"({"input":)" + std::to_string(input) + R"(,"output":)" + std::to_string(output) + R"(,"cached":)" +
         std::to_string(cached) + R"(,"thoughts":)" + std::to_string(thoughts) + R"(,"tool":0,"total":)" +
         std::to_string(input + output + thoughts) + "}";
}

inline std::string gemini_log(std::size_t target_bytes, unsigned seed = 8, const std::string& ids = "",
                              std::int64_t start_ms = CLAUDE_CODE_START_MS) {
  std::mt19937 rng(seed);
  std::string log;
  log.reserve(target_bytes + (std::size_t{4} << 20));
  log += R"({"sessionId":")" + uuid_of(ids, 0) +
         R"(","projectHash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","startTime":")" +
         iso(start_ms) + R"(","lastUpdated":")" + iso(start_ms) + R"(","kind":"main"})" "\n";
  for (int n = 0; log.size() < target_bytes; ++n) {
    const std::string at = iso(start_ms + std::int64_t{n} * 1500 + 1000);
    const std::string id = R"("id":")" + uuid_of(ids, static_cast<std::uint64_t>(n) + 1) + R"(","timestamp":")" +
                           at + R"(",)";
    switch (n % 6) {
      case 0:
        log += "{" + id + R"("type":"user","content":[{"text":")" + escaped_text(rng, 300) + R"("}]})" "\n";
        break;
      case 1:
      case 3:
        log += "{" + id + R"("type":"gemini","content":")" + escaped_text(rng, 600) +
               R"(","thoughts":[{"subject":"Planning","description":")" + escaped_text(rng, 400) +
               R"(","timestamp":")" + at + R"("}],"tokens":)" + gemini_tokens(rng) +
               R"(,"model":"gemini-2.5-pro","toolCalls":[{"id":"run_shell_command-)" + std::to_string(n) +
               R"(","name":"run_shell_command","args":{"command":"ls -la"},"result":[{"functionResponse":{"id":"run_shell_command-)" +
               std::to_string(n) + R"(","name":"run_shell_command","response":{"output":")" +
               escaped_text(rng, output_size(rng, n)) + R"("}}}],"status":"success","timestamp":")" + at +
               R"(","resultDisplay":"ok","displayName":"Shell","renderOutputAsMarkdown":false}]})" "\n";
        break;
      case 2:
      case 4:
        log += "{" + id + R"("type":"gemini","content":")" + escaped_text(rng, 1200) + R"(","thoughts":[],"tokens":)" +
               gemini_tokens(rng) + R"(,"model":"gemini-2.5-pro"})" "\n";
        break;
      default:
        log += R"({"$set":{"lastUpdated":")" + at + R"("}})" "\n";
        break;
    }
  }
  return log;
}

// ---- Qwen Code ----

inline std::string qwen_log(std::size_t target_bytes, unsigned seed = 10, const std::string& ids = "",
                            std::int64_t start_ms = CLAUDE_CODE_START_MS) {
  std::mt19937 rng(seed);
  std::string log;
  log.reserve(target_bytes + (std::size_t{4} << 20));
  const std::string session = uuid_of(ids, 0);
  std::string parent = "null";
  for (int n = 0; log.size() < target_bytes; ++n) {
    const std::string uuid = uuid_of(ids, static_cast<std::uint64_t>(n) + 1);
    const std::string head = R"({"uuid":")" + uuid + R"(","parentUuid":)" + parent + R"(,"sessionId":")" + session +
                             R"(","timestamp":")" + iso(start_ms + std::int64_t{n} * 1500 + 1000) + R"(",)";
    const std::string where = R"("cwd":"/home/dev/project","version":"0.0.14","gitBranch":"main",)";
    parent = "\"" + uuid + "\"";
    switch (n % 8) {
      case 0:
        log += head + R"("type":"user",)" + where + R"("message":{"role":"user","parts":[{"text":")" +
               escaped_text(rng, 300) + R"("}]}})" "\n";
        break;
      case 1:
      case 3:
      case 5: {
        const std::uint64_t prompt = 20000 + rng() % 10000, cached = prompt / 4 * 3, out = 50 + rng() % 600,
                            thoughts = rng() % 200;
        log += head + R"("type":"assistant",)" + where + R"("model":"qwen3-coder-plus","message":{"role":"model","parts":[{"text":")" +
               escaped_text(rng, 500) + R"("},{"functionCall":{"id":"call_)" + ids + std::to_string(n) +
               R"(","name":"run_shell_command","args":{"command":"npm test","description":"Run the tests"}}}]},"usageMetadata":{"promptTokenCount":)" +
               std::to_string(prompt) + R"(,"candidatesTokenCount":)" + std::to_string(out) +
               R"(,"thoughtsTokenCount":)" + std::to_string(thoughts) + R"(,"cachedContentTokenCount":)" +
               std::to_string(cached) + R"(,"totalTokenCount":)" + std::to_string(prompt + out + thoughts) + "}}\n";
        break;
      }
      case 2:
      case 4:
      case 6:
        log += head + R"("type":"tool_result",)" + where + R"("message":{"role":"user","parts":[{"functionResponse":{"id":"call_)" +
               ids + std::to_string(n - 1) + R"(","name":"run_shell_command","response":{"output":")" +
               escaped_text(rng, output_size(rng, n)) + R"("}}}]},"toolCallResult":{"callId":"call_)" + ids +
               std::to_string(n - 1) + R"(","status":"success","resultDisplay":"ok"}})" "\n";
        break;
      default:
        log += head + R"("type":"system",)" + where +
               R"("subtype":"ui_telemetry","systemPayload":{"uiEvent":{"event.name":"qwen-code.api_response","duration_ms":2100,"status_code":200}}})" "\n";
        break;
    }
  }
  return log;
}

// ---- Copilot CLI ----

enum class CopilotLines : std::uint8_t {
  All,
  // The start and the shutdown alone: the lines every tool reads.
  StartAndShutdown,
};

// One session: its start, turns of prompts, replies with tool requests and
// tool runs, and one shutdown with the session's totals per model. Of a
// session of start and shutdown alone, the shutdown is that of a session of
// COPILOT_SHORT_EVENTS events.
inline constexpr int COPILOT_SHORT_EVENTS = 400;

inline std::string copilot_log(std::size_t target_bytes, unsigned seed = 9, const std::string& ids = "",
                               std::int64_t start_ms = CLAUDE_CODE_START_MS, CopilotLines lines = CopilotLines::All) {
  std::mt19937 rng(seed);
  std::string log;
  if (lines == CopilotLines::All) log.reserve(target_bytes + (std::size_t{4} << 20));
  int n = 0;
  const auto event = [&](std::string_view type, const auto& data) {
    const bool kept = lines == CopilotLines::All || type == "session.start" || type == "session.shutdown";
    if (kept)
      log += R"({"type":")" + std::string(type) + R"(","data":)" + data() + R"(,"id":")" +
             uuid_of(ids, static_cast<std::uint64_t>(n) + 1) + R"(","timestamp":")" +
             iso(start_ms + std::int64_t{n} * 1500) + R"(","parentId":)" +
             (n == 0 ? std::string("null") : "\"" + uuid_of(ids, static_cast<std::uint64_t>(n)) + "\"") + "}\n";
    ++n;
  };
  event("session.start", [&] {
    return R"({"sessionId":")" + uuid_of(ids, 0) +
           R"(","version":1,"producer":"copilot-agent","copilotVersion":"0.0.340","startTime":")" + iso(start_ms) +
           R"("})";
  });
  std::uint64_t input = 0, cached = 0, output = 0;
  const auto more = [&] { return lines == CopilotLines::All ? log.size() < target_bytes : n < COPILOT_SHORT_EVENTS; };
  while (more()) {
    switch (n % 6) {
      case 0:
        event("user.message", [&] {
          return R"({"content":")" + escaped_text(rng, 300) + R"(","transformedContent":")" + escaped_text(rng, 600) +
                 R"(","attachments":[]})";
        });
        break;
      case 1:
      case 3: {
        const std::uint64_t turn_in = 20000 + rng() % 8000, turn_out = 100 + rng() % 600;
        input += turn_in;
        cached += turn_in / 4 * 3;
        output += turn_out;
        event("assistant.message", [&] {
          return R"({"messageId":")" + uuid_of(ids + "m", static_cast<std::uint64_t>(n)) + R"(","content":")" +
                 escaped_text(rng, 500) + R"(","toolRequests":[{"toolCallId":"t-)" + std::to_string(n) +
                 R"(","name":"bash","arguments":{"command":"cargo test"},"type":"function"}],"outputTokens":)" +
                 std::to_string(turn_out) + R"(,"model":"claude-sonnet-4.5"})";
        });
        break;
      }
      case 2:
        event("tool.execution_start", [&] {
          return R"({"toolCallId":"t-)" + std::to_string(n - 1) +
                 R"(","toolName":"bash","arguments":{"command":"cargo test"}})";
        });
        break;
      case 4:
        event("tool.execution_complete", [&] {
          return R"({"toolCallId":"t-)" + std::to_string(n - 1) + R"(","success":true,"result":{"content":")" +
                 escaped_text(rng, output_size(rng, n)) + R"("}})";
        });
        break;
      default:
        event("assistant.turn_end", [&] { return R"({"turnId":")" + std::to_string(n) + R"("})"; });
        break;
    }
  }
  event("session.shutdown", [&] {
    return R"({"shutdownType":"routine","totalPremiumRequests":40,"totalApiDurationMs":912000,"sessionStartTime":)" +
           std::to_string(start_ms) +
           R"(,"codeChanges":{"linesAdded":120,"linesRemoved":30,"filesModified":["src/main.rs"]},"currentModel":"claude-sonnet-4.5","modelMetrics":{"claude-sonnet-4.5":{"requests":{"count":40,"cost":40},"usage":{"inputTokens":)" +
           std::to_string(input) + R"(,"outputTokens":)" + std::to_string(output) + R"(,"cacheReadTokens":)" +
           std::to_string(cached) + R"(,"cacheWriteTokens":0}}}})";
  });
  return log;
}

// ---- Pi ----

inline std::string pi_log(std::size_t target_bytes, unsigned seed = 11, const std::string& ids = "",
                          std::int64_t start_ms = CLAUDE_CODE_START_MS) {
  std::mt19937 rng(seed);
  std::string log;
  log.reserve(target_bytes + (std::size_t{4} << 20));
  log += R"({"type":"session","version":3,"id":")" + uuid_of(ids, 0) + R"(","timestamp":")" + iso(start_ms) +
         R"(","cwd":"/home/dev/project"})" "\n";
  std::string parent = "null";
  for (int n = 0; log.size() < target_bytes; ++n) {
    const std::int64_t at = start_ms + std::int64_t{n} * 1500 + 1000;
    const std::string id = ids + std::to_string(n);
    const std::string head = R"({"type":)" + std::string(n % 40 == 0 ? R"("model_change")" : R"("message")") +
                             R"(,"id":")" + id + R"(","parentId":)" + parent + R"(,"timestamp":")" + iso(at) + R"(",)";
    parent = "\"" + id + "\"";
    if (n % 40 == 0) {
      log += head + R"("provider":"anthropic","modelId":"claude-sonnet-4-5"})" "\n";
      continue;
    }
    switch (n % 4) {
      case 1:
        log += head + R"("message":{"role":"user","content":[{"type":"text","text":")" + escaped_text(rng, 300) +
               R"("}],"timestamp":)" + std::to_string(at) + "}}\n";
        break;
      case 2:
      case 0: {
        const std::uint64_t in = 3 + rng() % 20, read = 20000 + rng() % 8000, write = rng() % 2000,
                            out = 100 + rng() % 900;
        log += head + R"("message":{"role":"assistant","content":[{"type":"thinking","thinking":")" +
               escaped_text(rng, 600) + R"(","thinkingSignature":"EqQBCkYIBRgCKkB)" + std::string(200, 'x') +
               R"("},{"type":"toolCall","id":"toolu_01)" + id +
               R"(","name":"bash","arguments":{"command":"npm run build"}}],"api":"anthropic-messages","provider":"anthropic","model":"claude-sonnet-4-5","usage":{"input":)" +
               std::to_string(in) + R"(,"output":)" + std::to_string(out) + R"(,"cacheRead":)" + std::to_string(read) +
               R"(,"cacheWrite":)" + std::to_string(write) + R"(,"totalTokens":)" +
               std::to_string(in + out + read + write) +
               R"(,"cost":{"input":0.0001,"output":0.01,"cacheRead":0.006,"cacheWrite":0.0007,"total":0.0168}},"stopReason":"toolUse","timestamp":)" +
               std::to_string(at) + R"(,"responseId":"msg_01)" + id + "\"}}\n";
        break;
      }
      default:
        log += head + R"("message":{"role":"toolResult","toolCallId":"toolu_01)" + ids + std::to_string(n - 1) +
               R"(","toolName":"bash","content":[{"type":"text","text":")" + escaped_text(rng, output_size(rng, n)) +
               R"("}],"isError":false,"timestamp":)" + std::to_string(at) + "}}\n";
        break;
    }
  }
  return log;
}

// ---- Kimi CLI ----

inline std::string kimi_log(std::size_t target_bytes, unsigned seed = 12, const std::string& ids = "",
                            std::int64_t start_ms = CLAUDE_CODE_START_MS) {
  std::mt19937 rng(seed);
  std::string log;
  log.reserve(target_bytes + (std::size_t{4} << 20));
  log += R"({"type":"metadata","protocol_version":"1.1"})" "\n";
  for (int n = 0; log.size() < target_bytes; ++n) {
    const std::int64_t at = start_ms + std::int64_t{n} * 1500 + 1000;
    const std::string head =
        R"({"timestamp":)" + std::to_string(at / 1000) + "." + std::to_string(at % 1000 + 1000).substr(1) +
        R"(,"message":{"type":)";
    switch (n % 8) {
      case 0:
        log += head + R"("TurnBegin","payload":{"user_input":")" + escaped_text(rng, 300) + R"("}}})" "\n";
        break;
      case 1:
        log += head + R"("StepBegin","payload":{"n":)" + std::to_string(n % 50 + 1) + "}}}\n";
        break;
      case 2:
        log += head + R"("ContentPart","payload":{"type":"think","think":")" + escaped_text(rng, 600) +
               R"(","encrypted":null}}})" "\n";
        break;
      case 3:
        log += head + R"("ToolCall","payload":{"type":"function","id":"tool_)" + ids + std::to_string(n) +
               R"(","function":{"name":"Shell","arguments":"{\"command\": \"pytest -q\"}"},"extras":null}}})" "\n";
        break;
      case 4:
        log += head + R"("ToolResult","payload":{"tool_call_id":"tool_)" + ids + std::to_string(n - 1) +
               R"(","return_value":{"is_error":false,"output":")" + escaped_text(rng, output_size(rng, n)) +
               R"(","message":"Command executed successfully.","display":[],"extras":null}}}})" "\n";
        break;
      case 5: {
        const std::uint64_t other = 500 + rng() % 3000, out = 100 + rng() % 900, read = 20000 + rng() % 8000;
        log += head + R"("StatusUpdate","payload":{"context_usage":0.21,"token_usage":{"input_other":)" +
               std::to_string(other) + R"(,"output":)" + std::to_string(out) + R"(,"input_cache_read":)" +
               std::to_string(read) + R"(,"input_cache_creation":0},"message_id":"chatcmpl-)" + ids +
               std::to_string(n) + R"("}}})" "\n";
        break;
      }
      case 6:
        log += head + R"("ContentPart","payload":{"type":"text","text":")" + escaped_text(rng, 500) + R"("}}})" "\n";
        break;
      default:
        log += head + R"("TurnEnd","payload":{}}})" "\n";
        break;
    }
  }
  return log;
}

// ---- Grok Build ----

inline std::string grok_log(std::size_t target_bytes, unsigned seed = 13, const std::string& ids = "",
                            std::int64_t start_ms = CLAUDE_CODE_START_MS) {
  std::mt19937 rng(seed);
  std::string log;
  log.reserve(target_bytes + (std::size_t{4} << 20));
  const std::string session = uuid_of(ids, 0);
  for (int n = 0; log.size() < target_bytes; ++n) {
    const std::int64_t at = start_ms + std::int64_t{n} * 1500 + 1000;
    const std::string meta = R"("_meta":{"agentTimestampMs":)" + std::to_string(at) + R"(,"eventId":"ev-)" + ids +
                             std::to_string(n) + R"("}}})";
    const std::string head = R"({"timestamp":)" + std::to_string(at) +
                             R"(,"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + session +
                             R"(","update":{"sessionUpdate":)";
    switch (n % 6) {
      case 0:
        log += head + R"("user_message_chunk","content":{"type":"text","text":")" + escaped_text(rng, 300) +
               R"("}},)" + meta + "\n";
        break;
      case 1:
        log += head + R"("agent_thought_chunk","content":{"type":"text","text":")" + escaped_text(rng, 600) +
               R"("},"_meta":{"modelId":"grok-code-fast-1"}},)" + meta + "\n";
        break;
      case 2:
        log += head + R"("tool_call","toolCallId":"call_)" + ids + std::to_string(n) +
               R"(","title":"bash","kind":"execute","status":"pending","rawInput":{"command":"go test ./..."}},)" +
               meta + "\n";
        break;
      case 3:
        log += head + R"("tool_call_update","toolCallId":"call_)" + ids + std::to_string(n - 1) +
               R"(","status":"completed","content":[{"type":"content","content":{"type":"text","text":")" +
               escaped_text(rng, output_size(rng, n)) + R"("}}]},)" + meta + "\n";
        break;
      case 4:
        log += head + R"("agent_message_chunk","content":{"type":"text","text":")" + escaped_text(rng, 500) +
               R"("}},)" + meta + "\n";
        break;
      default: {
        const std::uint64_t in = 20000 + rng() % 8000, read = in / 4 * 3, out = 100 + rng() % 900,
                            thinking = rng() % 100;
        log += head + R"("turn_completed","prompt_id":"pr-)" + ids + std::to_string(n) +
               R"(","stopReason":"end_turn","usage":{"inputTokens":)" + std::to_string(in) +
               R"(,"outputTokens":)" + std::to_string(out) + R"(,"totalTokens":)" + std::to_string(in + out) +
               R"(,"cachedReadTokens":)" + std::to_string(read) + R"(,"cacheCreationTokens":0,"reasoningTokens":)" +
               std::to_string(thinking) + R"(,"modelUsage":{"grok-code-fast-1":{"inputTokens":)" +
               std::to_string(in) + R"(,"outputTokens":)" + std::to_string(out) + R"(,"totalTokens":)" +
               std::to_string(in + out) + R"(,"cachedReadTokens":)" + std::to_string(read) +
               R"(,"cacheCreationTokens":0,"reasoningTokens":)" + std::to_string(thinking) + "}}}},"  + meta + "\n";
        break;
      }
    }
  }
  return log;
}

// ---- opencode and Kilo CLI stores ----

// The "data" of one message row: the person's message or an assistant's,
// with its model, provider and tokens.
inline std::string store_message(std::mt19937& rng, int n, const std::string& session, std::int64_t at) {
  if (n % 4 == 0)
    return R"({"id":"msg_)" + session + std::to_string(n) + R"(","sessionID":"ses_)" + session +
           R"(","role":"user","time":{"created":)" + std::to_string(at) +
           R"(},"summary":{"diffs":[]},"agent":"build","model":{"providerID":"anthropic","modelID":"claude-sonnet-4-5"}})";
  const std::uint64_t in = 3 + rng() % 20, out = 100 + rng() % 900, reasoning = rng() % 50,
                      read = 20000 + rng() % 8000, write = rng() % 2000;
  return R"({"id":"msg_)" + session + std::to_string(n) + R"(","sessionID":"ses_)" + session +
         R"(","role":"assistant","time":{"created":)" + std::to_string(at) + R"(,"completed":)" +
         std::to_string(at + 4000) + R"(},"parentID":"msg_)" + session + std::to_string(n - 1) +
         R"(","modelID":"claude-sonnet-4-5","providerID":"anthropic","mode":"build","agent":"build","path":{"cwd":"/home/dev/project","root":"/home/dev/project"},"cost":0.0123,"tokens":{"input":)" +
         std::to_string(in) + R"(,"output":)" + std::to_string(out) + R"(,"reasoning":)" + std::to_string(reasoning) +
         R"(,"cache":{"read":)" + std::to_string(read) + R"(,"write":)" + std::to_string(write) +
         R"(}},"finish":"tool-calls"})";
}

}  // namespace bench_support
