// Speed of the line readers with session state, in MB/s, on generated logs
// shaped like real sessions of each agent (agent_log_corpus.h): many small
// event lines, replies and reasoning of a few kilobytes, tool outputs with
// escaped text and now and then a tool output of a few megabytes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/agent_log_corpus.h"
#include "bench/log_lines.h"
#include "tracker-core/agent_logs/codex.h"
#include "tracker-core/agent_logs/copilot_cli.h"
#include "tracker-core/agent_logs/files.h"
#include "tracker-core/agent_logs/gemini_cli.h"
#include "tracker-core/agent_logs/grok_build.h"
#include "tracker-core/agent_logs/kimi_cli.h"
#include "tracker-core/agent_logs/pi.h"

namespace {

using namespace tracker_core::agent_logs;
using bench_support::all_lines;

constexpr std::size_t CORPUS_BYTES = std::size_t{32} << 20;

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
  static const std::string log = bench_support::codex_log(CORPUS_BYTES);
  read_all<codex::Session>(state, log);
}
BENCHMARK(BM_CodexRead)->Unit(benchmark::kMillisecond);

void BM_GeminiCliRead(benchmark::State& state) {
  static const std::string log = bench_support::gemini_log(CORPUS_BYTES);
  read_all<gemini_cli::Session>(state, log);
}
BENCHMARK(BM_GeminiCliRead)->Unit(benchmark::kMillisecond);

void BM_CopilotCliRead(benchmark::State& state) {
  static const std::string log = bench_support::copilot_log(CORPUS_BYTES);
  read_all<copilot_cli::Session>(state, log);
}
BENCHMARK(BM_CopilotCliRead)->Unit(benchmark::kMillisecond);

void BM_PiRead(benchmark::State& state) {
  static const std::string log = bench_support::pi_log(CORPUS_BYTES);
  read_all<pi::Session>(state, log);
}
BENCHMARK(BM_PiRead)->Unit(benchmark::kMillisecond);

void BM_KimiCliRead(benchmark::State& state) {
  static const std::string log = bench_support::kimi_log(CORPUS_BYTES);
  read_all<kimi_cli::Session>(state, log);
}
BENCHMARK(BM_KimiCliRead)->Unit(benchmark::kMillisecond);

void BM_GrokBuildRead(benchmark::State& state) {
  static const std::string log = bench_support::grok_log(CORPUS_BYTES);
  read_all<grok_build::Session>(state, log);
}
BENCHMARK(BM_GrokBuildRead)->Unit(benchmark::kMillisecond);

// The strict parse alone of the Codex lines: the part of the reading that
// is not the reader's own.
void BM_CodexParseOnly(benchmark::State& state) {
  static const std::string log = bench_support::codex_log(CORPUS_BYTES);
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
