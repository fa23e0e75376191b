// The watcher's file work on a home with 2 000 log files (1 000 Claude Code
// sessions in 40 projects, a tenth of them sub-agents, and 1 000 Codex
// rollouts over 28 days):
// - one listing when nothing changed, the tracker's cost at every listing
//   (every 10 s while an agent runs);
// - the walk alone, as a listing of each format does it.
// System calls are counted outside the benchmark, e.g. with strace -c -f
// over runs of different lengths.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tracker-core/agent_logs/formats.h"
#include "tracker-core/agent_logs/watch.h"

namespace {

using namespace tracker_core::agent_logs;
namespace fs = std::filesystem;

constexpr int CLAUDE_FILES = 1000;
constexpr int CODEX_FILES = 1000;
constexpr std::int64_t START_MS = 1'748'772'000'000;  // 2025-06-01T10:00:00Z

// Made once, removed when the program ends.
class Home {
 public:
  Home() {
    const char* base = std::getenv("TMPDIR");
    path_ = fs::path(base ? base : "/tmp") / ("agent-log-files-bench-" + std::to_string(::getpid()));
    const std::string line = R"({"type":"summary","summary":"bench","leafUuid":"x"})" "\n";
    for (int i = 0; i < CLAUDE_FILES; ++i) {
      const fs::path project = path_ / ".claude/projects" / ("proj" + std::to_string(i % 40));
      const fs::path file = i % 10 == 9
                                ? project / ("session" + std::to_string(i - 1)) / "subagents" / ("agent-" + std::to_string(i) + ".jsonl")
                                : project / ("session" + std::to_string(i) + ".jsonl");
      write(file, line);
    }
    for (int i = 0; i < CODEX_FILES; ++i) {
      const std::string day = (i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
      write(path_ / ".codex/sessions/2025/06" / day / ("rollout-2025-06-" + day + "T10-00-00-" + std::to_string(i) + ".jsonl"),
            R"({"type":"session_meta","payload":{"id":"s"}})" "\n");
    }
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  fs::path path_;
};

const Home& home() {
  static const Home h;
  return h;
}

std::optional<std::string> no_env(std::string_view) { return std::nullopt; }

// A read pass at which both formats' listings are due and nothing changed.
void BM_AgentLogListing(benchmark::State& state) {
  AgentLogs logs;
  std::int64_t now = START_MS;
  logs.start(home().path(), no_env, now, StartFrom::End);
  for (auto _ : state) {
    now += 61'000;  // past the idle listing interval
    logs.read(now, 0, false, 0, {});
  }
  state.counters["files"] = CLAUDE_FILES + CODEX_FILES;
}
BENCHMARK(BM_AgentLogListing)->Unit(benchmark::kMillisecond);

// The walk of both formats' roots with every file's size.
void BM_ListLogFiles(benchmark::State& state) {
  const std::vector<fs::path> claude = existing_roots(LogFormat::ClaudeCode, home().path(), no_env);
  const std::vector<fs::path> codex = existing_roots(LogFormat::Codex, home().path(), no_env);
  std::size_t listed = 0;
  for (auto _ : state) {
    listed = list_log_files(LogFormat::ClaudeCode, claude).size() + list_log_files(LogFormat::Codex, codex).size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["files"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListLogFiles)->Unit(benchmark::kMillisecond);

}  // namespace
