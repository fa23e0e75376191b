// Speed of cutting coding-agent logs into lines and reading the line records,
// in MB/s, on a generated log shaped like a Claude Code session: small
// bookkeeping lines, replies with usage, tool results with escaped text and a
// few multi-megabyte tool results.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/log_lines.h"
#include "tracker-core/agent_logs/files.h"
#include "tracker-core/agent_logs/line_record.h"

namespace {

using namespace tracker_core::agent_logs;
using bench_support::all_lines;

// ---- A reader-shaped record set, close to what the Claude Code reader reads ----

struct Part {
  Kind type;
  Note text;
};
constexpr auto PART_KEYS = keys("type", "text");
bool read_value(Value v, Part& p) { return read_record(v, PART_KEYS, p.type, p.text); }

struct Content {
  std::vector<Part> parts;
  Note note;
};
bool read_value(Value v, Content& c) {
  if (v.is_string()) return read_field(v, c.note);
  if (v.is_array()) return read_field(v, c.parts);
  return v.is_null() || v.is_object();
}

struct CacheCreation {
  std::optional<std::uint64_t> m5, h1;
};
constexpr auto CACHE_KEYS = keys("ephemeral_5m_input_tokens", "ephemeral_1h_input_tokens");
bool read_value(Value v, CacheCreation& c) { return read_record(v, CACHE_KEYS, c.m5, c.h1); }

struct ClaudeUsage {
  std::optional<std::uint64_t> input, output, cache_write, cache_read;
  std::optional<CacheCreation> cache;
  Kind speed;
};
constexpr auto USAGE_KEYS = keys("input_tokens", "output_tokens", "cache_creation_input_tokens",
                                 "cache_read_input_tokens", "cache_creation", "speed");
bool read_value(Value v, ClaudeUsage& u) {
  return read_record(v, USAGE_KEYS, u.input, u.output, u.cache_write, u.cache_read, u.cache, u.speed);
}

struct Message {
  std::optional<std::string_view> id, model;
  Kind stop_reason;
  std::optional<ClaudeUsage> usage;
  Content content;
};
constexpr auto MESSAGE_KEYS = keys("id", "model", "stop_reason", "usage", "content");
bool read_value(Value v, Message& m) {
  return read_record(v, MESSAGE_KEYS, m.id, m.model, m.stop_reason, m.usage, m.content);
}

struct Entry {
  Kind type;
  std::optional<std::string_view> timestamp, request_id, session_id;
  std::optional<bool> sidechain, meta;
  std::optional<Message> message;
  Present denial;
};
constexpr auto ENTRY_KEYS = keys("type", "timestamp", alias("requestId", "request_id"), "sessionId", "isSidechain",
                                 "isMeta", "message", "toolDenialKind");
bool read_value(Value v, Entry& e) {
  return read_record(v, ENTRY_KEYS, e.type, e.timestamp, e.request_id, e.session_id, e.sidechain, e.meta, e.message,
                     e.denial);
}

// ---- The generated log ----

std::string escaped_text(std::mt19937& rng, std::size_t bytes) {
  static const char* words[] = {"const", "auto", "return", "value", "\\n", "\\\"quoted\\\"", "\\t", "path/to/file.cpp",
                                "\\u00e9t\\u00e9", "if", "(x)", "{", "}", "12345", "std::vector<int>"};
  std::string out;
  while (out.size() < bytes) {
    out += words[rng() % std::size(words)];
    out += ' ';
  }
  return out;
}

std::string make_log(std::size_t target_bytes) {
  std::mt19937 rng(42);
  std::string log;
  int n = 0;
  while (log.size() < target_bytes) {
    const std::string ts = "2025-06-01T10:" + std::to_string(10 + n % 50) + ":00.000Z";
    const std::string common = R"("sessionId":"5b0c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d","cwd":"/home/dev/project",)"
                               R"("version":"1.0.40","gitBranch":"main","uuid":"e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a5b",)"
                               R"("parentUuid":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d","timestamp":")" +
                               ts + R"(")";
    switch (n % 10) {
      case 0:
      case 1:
      case 2:
      case 3:
        log += R"({"type":"file-history-snapshot","messageId":"m)" + std::to_string(n) +
               R"(","snapshot":{"trackedFileBackups":{},"timestamp":")" + ts + R"("},"isSnapshotUpdate":false,)" +
               common + "}\n";
        break;
      case 4:
      case 5:
      case 6:
      case 7:
        log += R"({"type":"assistant","isSidechain":false,"requestId":"req_011CQ)" + std::to_string(n) +
               R"(","message":{"id":"msg_01)" + std::to_string(n) +
               R"(","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","content":[)"
               R"({"type":"text","text":")" +
               escaped_text(rng, 900) +
               R"("}],"stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":4,)"
               R"("cache_creation_input_tokens":1234,"cache_read_input_tokens":45678,"output_tokens":321,)"
               R"("cache_creation":{"ephemeral_5m_input_tokens":1234,"ephemeral_1h_input_tokens":0},)"
               R"("service_tier":"standard"}},)" +
               common + "}\n";
        break;
      default: {
        const std::size_t size = n % 400 == 9 ? (std::size_t{3} << 20) : 8000;
        log += R"({"type":"user","isSidechain":false,"message":{"role":"user","content":[{"type":"tool_result",)"
               R"("tool_use_id":"toolu_01)" +
               std::to_string(n) + R"(","content":")" + escaped_text(rng, size) +
               R"(","is_error":false}]},"toolUseResult":{"stdout":")" + escaped_text(rng, size / 4) +
               R"(","stderr":"","interrupted":false},)" + common + "}\n";
        break;
      }
    }
    ++n;
  }
  return log;
}

const std::string& corpus() {
  static const std::string log = make_log(std::size_t{64} << 20);
  return log;
}

// Reported as bytes_per_second.
void set_speed(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Cutting the bytes into lines, in reads of at most 8 MiB as the tail does.
void BM_SplitLines(benchmark::State& state) {
  const std::string& log = corpus();
  for (auto _ : state) {
    files::Following f;
    std::size_t count = 0;
    for (std::size_t at = 0; at < log.size(); at += files::MAX_READ_BYTES)
      count += files::split_lines(f, std::string_view(log).substr(at, files::MAX_READ_BYTES)).size();
    benchmark::DoNotOptimize(count);
  }
  set_speed(state, log.size());
}
BENCHMARK(BM_SplitLines)->Unit(benchmark::kMillisecond);

// Parsing each line strictly and reading the entry record.
void BM_ReadRecords(benchmark::State& state) {
  const std::vector<std::string> lines = all_lines(corpus());
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  LineParser parser;
  for (auto _ : state) {
    std::size_t usages = 0;
    for (const auto& line : lines) {
      auto v = parser.parse(line);
      Entry e;
      if (v && read_value(*v, e) && e.message && e.message->usage) ++usages;
    }
    benchmark::DoNotOptimize(usages);
  }
  set_speed(state, bytes);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

// The strict parse alone, for comparison with reading the records.
void BM_ParseOnly(benchmark::State& state) {
  const std::vector<std::string> lines = all_lines(corpus());
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  LineParser parser;
  for (auto _ : state) {
    std::size_t ok = 0;
    for (const auto& line : lines) ok += parser.parse(line).has_value();
    benchmark::DoNotOptimize(ok);
  }
  set_speed(state, bytes);
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

// From the file to records: the tail's reads (page cache), lines, records.
void BM_TailAndRead(benchmark::State& state) {
  const std::string& log = corpus();
  const auto path = std::filesystem::temp_directory_path() / ("agent-log-bench-" + std::to_string(::getpid()) + ".jsonl");
  std::ofstream(path, std::ios::binary) << log;
  LineParser parser;
  for (auto _ : state) {
    files::Tail tail;
    std::size_t usages = 0;
    do {
      auto lines = tail.new_lines(path);
      if (!lines) break;
      for (const auto& line : *lines) {
        auto v = parser.parse(line);
        Entry e;
        if (v && read_value(*v, e) && e.message && e.message->usage) ++usages;
      }
    } while (tail.find(path)->position < log.size());
    benchmark::DoNotOptimize(usages);
  }
  std::filesystem::remove(path);
  set_speed(state, log.size());
}
BENCHMARK(BM_TailAndRead)->Unit(benchmark::kMillisecond);

}  // namespace
