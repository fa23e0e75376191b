// Speed of the Codex, Gemini CLI and Copilot CLI line readers, in MB/s, on
// generated logs shaped like real sessions of each agent: many small event
// lines, replies and reasoning of a few kilobytes, tool outputs with escaped
// text and now and then a tool output of a few megabytes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "tracker-core/agent_logs/codex.h"
#include "tracker-core/agent_logs/copilot_cli.h"
#include "bench/log_lines.h"
#include "tracker-core/agent_logs/files.h"
#include "tracker-core/agent_logs/gemini_cli.h"

namespace {

using namespace tracker_core::agent_logs;
using bench_support::all_lines;

constexpr std::size_t CORPUS_BYTES = std::size_t{32} << 20;

std::string escaped_text(std::mt19937& rng, std::size_t bytes) {
  static const char* words[] = {"const", "auto", "return", "value", "\\n", "\\\"quoted\\\"", "\\t", "path/to/file.rs",
                                "\\u00e9t\\u00e9", "if", "(x)", "{", "}", "12345", "Vec<String>"};
  std::string out;
  while (out.size() < bytes) {
    out += words[rng() % std::size(words)];
    out += ' ';
  }
  return out;
}

std::string timestamp(int n) {
  return "2025-06-01T10:" + std::to_string(10 + n / 60 % 50) + ":" + std::to_string(10 + n % 50) + ".123Z";
}

// A big tool output now and then, ordinary ones otherwise.
std::size_t output_size(int n) { return n % 500 == 7 ? (std::size_t{2} << 20) : 6000; }

std::string codex_log() {
  std::mt19937 rng(7);
  std::string log =
      R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"session_meta","payload":{"id":"0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","timestamp":"2025-06-01T10:00:00.000Z","cwd":"/home/dev/project","originator":"codex_cli_rs","cli_version":"0.46.0","instructions":null,"source":"cli"}})"
      "\n";
  std::uint64_t input = 0, cached = 0, output = 0;
  for (int n = 0; log.size() < CORPUS_BYTES; ++n) {
    const std::string ts = R"({"timestamp":")" + timestamp(n) + R"(",)";
    switch (n % 10) {
      case 0:
        log += ts + R"("type":"turn_context","payload":{"cwd":"/home/dev/project","approval_policy":"on-request","sandbox_policy":{"mode":"workspace-write","network_access":false},"model":"gpt-5-codex","effort":"medium","summary":"auto"}})" "\n";
        break;
      case 1:
        log += ts + R"("type":"event_msg","payload":{"type":"user_message","message":")" + escaped_text(rng, 300) +
               R"(","images":[]}})" "\n";
        break;
      case 2:
        log += ts + R"("type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":")" +
               escaped_text(rng, 400) + R"("}],"content":null,"encrypted_content":")" + std::string(3000, 'A') +
               R"("}})" "\n";
        break;
      case 3:
      case 5:
        log += ts + R"("type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"rg -n foo src\"]}","call_id":"call_)" +
               std::to_string(n) + R"("}})" "\n";
        break;
      case 4:
      case 6:
        log += ts + R"("type":"response_item","payload":{"type":"function_call_output","call_id":"call_)" +
               std::to_string(n) + R"(","output":"{\"output\":\")" + escaped_text(rng, output_size(n)) +
               R"(\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":0.2}}"}})" "\n";
        break;
      case 7: {
        input += 12000;
        cached += 9000;
        output += 800;
        const std::string total = R"({"input_tokens":)" + std::to_string(input) + R"(,"cached_input_tokens":)" +
                                  std::to_string(cached) + R"(,"output_tokens":)" + std::to_string(output) +
                                  R"(,"reasoning_output_tokens":300,"total_tokens":)" +
                                  std::to_string(input + output) + "}";
        log += ts + R"("type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)" + total +
               R"(,"last_token_usage":{"input_tokens":12000,"cached_input_tokens":9000,"output_tokens":800,"reasoning_output_tokens":300,"total_tokens":12800},"model_context_window":272000},"rate_limits":{"primary":{"used_percent":12.0,"window_minutes":300,"resets_in_seconds":9000},"secondary":{"used_percent":3.0,"window_minutes":10080,"resets_in_seconds":500000}}}})" "\n";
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

std::string gemini_log() {
  std::mt19937 rng(8);
  std::string log =
      R"({"sessionId":"6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","projectHash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","startTime":"2025-06-01T10:00:00.000Z","lastUpdated":"2025-06-01T10:00:00.000Z"})"
      "\n";
  for (int n = 0; log.size() < CORPUS_BYTES; ++n) {
    const std::string id = R"("id":"b1c2d3e4-)" + std::to_string(n) + R"(","timestamp":")" + timestamp(n) + R"(",)";
    switch (n % 6) {
      case 0:
        log += "{" + id + R"("type":"user","content":[{"text":")" + escaped_text(rng, 300) + R"("}]})" "\n";
        break;
      case 1:
      case 3:
        log += "{" + id + R"("type":"gemini","content":")" + escaped_text(rng, 600) +
               R"(","thoughts":[{"subject":"Planning","description":")" + escaped_text(rng, 400) +
               R"(","timestamp":")" + timestamp(n) +
               R"("}],"tokens":{"input":24000,"output":300,"cached":18000,"thoughts":200,"tool":0,"total":24500},"model":"gemini-2.5-pro","toolCalls":[{"id":"run_shell_command-)" +
               std::to_string(n) + R"(","name":"run_shell_command","args":{"command":"ls -la"},"result":[{"functionResponse":{"id":"x","name":"run_shell_command","response":{"output":")" +
               escaped_text(rng, output_size(n)) + R"("}}}],"status":"success","timestamp":")" + timestamp(n) +
               R"("}]})" "\n";
        break;
      case 2:
      case 4:
        log += "{" + id + R"("type":"gemini","content":")" + escaped_text(rng, 1200) +
               R"(","tokens":{"input":25000,"output":700,"cached":18000,"thoughts":150,"tool":0,"total":25850},"model":"gemini-2.5-pro"})" "\n";
        break;
      default:
        log += R"({"$set":{"lastUpdated":")" + timestamp(n) + R"("}})" "\n";
        break;
    }
  }
  return log;
}

std::string copilot_log() {
  std::mt19937 rng(9);
  std::string log =
      R"({"type":"session.start","data":{"sessionId":"c0ffee00-1234-4abc-9def-0123456789ab","version":1,"producer":"copilot-agent","copilotVersion":"0.0.340","startTime":"2025-06-01T10:00:00.000Z"},"id":"e-0","timestamp":"2025-06-01T10:00:00.000Z","parentId":null})"
      "\n";
  for (int n = 0; log.size() < CORPUS_BYTES; ++n) {
    const std::string tail = R"(,"id":"e-)" + std::to_string(n) + R"(","timestamp":")" + timestamp(n) +
                             R"(","parentId":"e-)" + std::to_string(n - 1) + R"("})" "\n";
    switch (n % 6) {
      case 0:
        log += R"({"type":"user.message","data":{"content":")" + escaped_text(rng, 300) +
               R"(","transformedContent":")" + escaped_text(rng, 600) + R"(","attachments":[]})" + tail;
        break;
      case 1:
      case 3:
        log += R"({"type":"assistant.message","data":{"messageId":"m-)" + std::to_string(n) + R"(","content":")" +
               escaped_text(rng, 500) +
               R"(","toolRequests":[{"toolCallId":"t-1","name":"bash","arguments":{"command":"cargo test"},"type":"function"}],"outputTokens":250,"model":"claude-sonnet-4.5"})" +
               tail;
        break;
      case 2:
        log += R"({"type":"tool.execution_start","data":{"toolCallId":"t-1","toolName":"bash","arguments":{"command":"cargo test"}})" +
               tail;
        break;
      case 4:
        log += R"({"type":"tool.execution_complete","data":{"toolCallId":"t-1","success":true,"result":{"content":")" +
               escaped_text(rng, output_size(n)) + R"("}})" + tail;
        break;
      default:
        log += R"({"type":"assistant.turn_end","data":{"turnId":")" + std::to_string(n) + R"("})" + tail;
        break;
    }
  }
  log += R"({"type":"session.shutdown","data":{"shutdownType":"routine","currentModel":"claude-sonnet-4.5","modelMetrics":{"claude-sonnet-4.5":{"requests":{"count":40,"cost":40},"usage":{"inputTokens":900000,"outputTokens":12000,"cacheReadTokens":700000,"cacheWriteTokens":0}}}},"id":"e-end","timestamp":"2025-06-01T11:00:00.000Z","parentId":null})"
         "\n";
  return log;
}

// Reads every line with a fresh reader state per pass; reported as
// bytes_per_second over the lines' bytes.
template <class Session>
void read_all(benchmark::State& state, const std::string& log) {
  const std::vector<std::string> lines = all_lines(log);
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  std::size_t unreadable = 0;
  for (auto _ : state) {
    Session session;
    std::size_t usages = 0;
    unreadable = 0;
    for (const auto& line : lines) {
      auto facts = session.read(line);
      if (!facts) ++unreadable;
      else usages += facts->usages.size();
    }
    benchmark::DoNotOptimize(usages);
  }
  if (unreadable) state.SkipWithError("the generated log has unreadable lines");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CodexRead(benchmark::State& state) {
  static const std::string log = codex_log();
  read_all<codex::Session>(state, log);
}
BENCHMARK(BM_CodexRead)->Unit(benchmark::kMillisecond);

void BM_GeminiCliRead(benchmark::State& state) {
  static const std::string log = gemini_log();
  read_all<gemini_cli::Session>(state, log);
}
BENCHMARK(BM_GeminiCliRead)->Unit(benchmark::kMillisecond);

void BM_CopilotCliRead(benchmark::State& state) {
  static const std::string log = copilot_log();
  read_all<copilot_cli::Session>(state, log);
}
BENCHMARK(BM_CopilotCliRead)->Unit(benchmark::kMillisecond);

// The strict parse alone of the Codex lines: the part of the reading that
// is not the reader's own.
void BM_CodexParseOnly(benchmark::State& state) {
  static const std::string log = codex_log();
  const std::vector<std::string> lines = all_lines(log);
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  LineParser parser;
  for (auto _ : state) {
    std::size_t ok = 0;
    for (const auto& line : lines) ok += parser.parse(line).has_value();
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CodexParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
