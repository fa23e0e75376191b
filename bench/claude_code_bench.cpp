// Claude Code log parsing in MB/s on a generated session log: small
// bookkeeping lines, prompts, replies with usage (thinking, text, tool calls),
// tool results with escaped text and a few multi-megabyte tool results. The
// target is at least 1 GB/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tracker-core/agent_logs/claude_code.h"
#include "bench/claude_code_log.h"
#include "bench/log_lines.h"
#include "tracker-core/agent_logs/files.h"
#include "tracker-core/agent_logs/watch.h"

namespace {

using namespace tracker_core;
using namespace tracker_core::agent_logs;
using bench_support::all_lines;
using bench_support::claude_code_log;
using bench_support::CLAUDE_CODE_START_MS;
namespace fs = std::filesystem;

const std::string& corpus() {
  static const std::string log = claude_code_log(std::size_t{96} << 20);
  return log;
}

void set_speed(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The reader alone: each line parsed strictly and turned into its facts.
void BM_ClaudeCodeRead(benchmark::State& state) {
  const std::vector<std::string> lines = all_lines(corpus());
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size() + 1;
  for (auto _ : state) {
    std::size_t usages = 0;
    for (const auto& line : lines)
      if (auto f = claude_code::read(line)) usages += f->usages.size();
    benchmark::DoNotOptimize(usages);
  }
  set_speed(state, bytes);
}
BENCHMARK(BM_ClaudeCodeRead)->Unit(benchmark::kMillisecond);

// The whole path of the watcher: the file read from disk (page cache) in
// slices of at most 8 MiB, lines cut, read, judged and counted.
void BM_WatcherCatchUp(benchmark::State& state) {
  const std::string& log = corpus();
  const char* base = std::getenv("TMPDIR");
  const fs::path home = fs::path(base ? base : "/tmp") / ("claude-code-bench-" + std::to_string(::getpid()));
  const fs::path file = home / ".claude/projects/proj/session.jsonl";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << log;
  const files::EnvLookup no_env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  const std::int64_t now = CLAUDE_CODE_START_MS + 86'400'000;
  for (auto _ : state) {
    AgentLogs logs;
    logs.start(home, no_env, now, StartFrom::Beginning);
    std::uint64_t before = 0;
    do {
      before = logs.bytes_read();
      logs.read(now, 0, true, now, {});
    } while (logs.bytes_read() != before);
    benchmark::DoNotOptimize(logs.take_tokens());
  }
  fs::remove_all(home);
  set_speed(state, log.size());
}
BENCHMARK(BM_WatcherCatchUp)->Unit(benchmark::kMillisecond);

}  // namespace
