#pragma once
// A generated Claude Code session log: small bookkeeping lines, prompts,
// replies with usage (thinking, text, tool calls), tool results with escaped
// text and a few multi-megabyte tool results.

#include <cstdint>
#include <random>
#include <string>

#include "tracker-core/clock.h"

namespace bench_support {

inline constexpr std::int64_t CLAUDE_CODE_START_MS = 1'748'772'000'000;  // 2025-06-01T10:00:00Z

// Text as it sits inside a JSON string: code with escaped line ends, quotes
// and tabs, some non-ASCII text.
inline std::string escaped_text(std::mt19937& rng, std::size_t bytes) {
  static const char* words[] = {"const",     "auto",  "return", "value", "\\n",          "\\\"quoted\\\"",
                                "\\t",       "if",    "(x)",    "{",     "}",            "12345",
                                "std::vector<int>", "src/main.cpp:42", "\\u00e9t\\u00e9", "na\xc3\xafve", "->"};
  std::string out;
  out.reserve(bytes + 32);
  while (out.size() < bytes) {
    out += words[rng() % std::size(words)];
    out += ' ';
  }
  return out;
}

inline std::string common(int n, std::int64_t at) {
  return R"("parentUuid":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d","isSidechain":false,"userType":"external",)"
         R"("cwd":"/home/dev/project","sessionId":"5b0c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d","version":"2.0.14",)"
         R"("gitBranch":"main","uuid":"e1f2a3b4-c5d6-4e7f-8a9b-)" +
         std::to_string(100000000000 + n) + R"(","timestamp":")" + tracker_core::iso_utc(at) + R"(")";
}

// About target_bytes of log; the seed varies the texts and counts, ids
// goes into every message and request id, start_ms is the first line's time.
inline std::string claude_code_log(std::size_t target_bytes, unsigned seed = 7, const std::string& ids = "",
                                   std::int64_t start_ms = CLAUDE_CODE_START_MS) {
  std::mt19937 rng(seed);
  std::string log;
  log.reserve(target_bytes + (std::size_t{4} << 20));
  int n = 0;
  while (log.size() < target_bytes) {
    const std::int64_t at = start_ms + std::int64_t{n} * 1500;
    const std::string msg = "msg_01" + ids + std::to_string(n / 4);
    const std::string req = R"("requestId":"req_011CT)" + ids + std::to_string(n / 4) + R"(",)";
    const std::string usage =
        R"("usage":{"input_tokens":6,"cache_creation_input_tokens":1834,"cache_read_input_tokens":48211,)"
        R"("cache_creation":{"ephemeral_5m_input_tokens":1834,"ephemeral_1h_input_tokens":0},)"
        R"("output_tokens":)" +
        std::to_string(rng() % 900) + R"(,"service_tier":"standard"})";
    switch (n % 16) {
      case 0:
        log += R"({"type":"file-history-snapshot","messageId":"m)" + std::to_string(n) +
               R"(","snapshot":{"messageId":"m1","trackedFileBackups":{},"timestamp":")" + tracker_core::iso_utc(at) +
               R"("},"isSnapshotUpdate":false})" "\n";
        break;
      case 1:
        log += "{" + common(n, at) + R"(,"type":"user","message":{"role":"user","content":")" +
               escaped_text(rng, 300) + R"("},"promptSource":"keyboard"})" "\n";
        break;
      case 2:
      case 6:
      case 10:
        log += "{" + common(n, at) + "," + req + R"("type":"assistant","message":{"id":")" + msg +
               R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929","content":[)"
               R"({"type":"thinking","thinking":")" +
               escaped_text(rng, 1200) + R"(","signature":"EqQBCkYIBRgCKkB)" + std::string(200, 'x') +
               R"("}],"stop_reason":null,"stop_sequence":null,)" + usage + "}}\n";
        break;
      case 3:
      case 7:
      case 11:
        log += "{" + common(n, at) + "," + req + R"("type":"assistant","message":{"id":")" + msg +
               R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929","content":[)"
               R"({"type":"tool_use","id":"toolu_01)" +
               std::to_string(n) + R"(","name":"Bash","input":{"command":"cmake --build build -j8","description":"Build"}}],)"
               R"("stop_reason":"tool_use","stop_sequence":null,)" +
               usage + "}}\n";
        break;
      case 4:
      case 8:
      case 12: {
        // Most tool results are a few kilobytes; now and then a whole file or
        // a build log of megabytes.
        const std::size_t size = n % 320 == 4 ? (std::size_t{3} << 20) : 2000 + rng() % 12000;
        log += "{" + common(n, at) + R"(,"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01)" +
               std::to_string(n) + R"(","type":"tool_result","content":")" + escaped_text(rng, size) +
               R"(","is_error":false}]},"toolUseResult":{"stdout":")" + escaped_text(rng, size / 2) +
               R"(","stderr":"","interrupted":false,"isImage":false}})" "\n";
        break;
      }
      case 5:
      case 9:
      case 13:
        log += "{" + common(n, at) + "," + req + R"("type":"assistant","message":{"id":")" + msg +
               R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929","content":[)"
               R"({"type":"text","text":")" +
               escaped_text(rng, 600) + R"("}],"stop_reason":"end_turn","stop_sequence":null,)" + usage + "}}\n";
        break;
      case 14:
        log += "{" + common(n, at) +
               R"(,"type":"system","subtype":"compact_boundary","content":"Conversation compacted","isMeta":false,"level":"info"})"
               "\n";
        break;
      default:
        log += R"({"type":"summary","summary":"Fixing the build","leafUuid":"e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a5b"})" "\n";
        break;
    }
    ++n;
  }
  return log;
}

}  // namespace bench_support
