// Measuring tool: runs the real agent-log watcher and readers over every log
// file under a home folder, whatever its age, each from its beginning, and
// counts every line whatever its time (as if watching had started before the
// oldest line). Prints one JSON line per token sum, then one line with the
// bytes read, the seconds taken and the speed in MB/s (10^6 bytes).
//
//   agent_log_sums --home DIR
//
// The folder variables the watcher reads (CLAUDE_CONFIG_DIR, XDG_CONFIG_HOME,
// ...) are taken from the environment as the tracker takes them. The output
// is compared with other tools' sums over the same logs: keep it stable.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "tracker-core/agent_logs/files.h"
#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/json.h"

namespace {

using namespace tracker_core;
using namespace tracker_core::agent_logs;

int usage() {
  std::cerr << "usage: agent_log_sums --home DIR\n";
  return 2;
}

// Divides by the scale last so the result is the double nearest the decimal
// (3 / 10.0 prints as 0.3, where 3 * 0.1 prints as 0.30000000000000004).
double rounded(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

int main(int argc, char** argv) {
  std::string home;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--home" && i + 1 < argc) home = argv[++i];
    else if (arg.starts_with("--home=")) home = std::string(arg.substr(7));
    else return usage();
  }
  if (home.empty()) return usage();

  const auto wall_now = std::chrono::system_clock::now();
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall_now.time_since_epoch()).count();

  const auto began = std::chrono::steady_clock::now();
  AgentLogs logs;
  logs.start(home, files::process_environment(), now_ms, StartFrom::Beginning);
  // Each read takes at most a bounded slice of each file: read until a pass
  // brings nothing new.
  std::uint64_t before = 0;
  do {
    before = logs.bytes_read();
    logs.read(now_ms, 0, false, 0, {});
  } while (logs.bytes_read() != before);
  const std::vector<TokenSum> sums = logs.take_tokens();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  for (const TokenSum& s : sums) {
    json::Out line = json::Out::object();
    line["bucketMs"] = s.bucket_ms;
    line["agent"] = s.agent;
    line["model"] = s.model;
    line["input"] = s.tokens.input;
    line["output"] = s.tokens.output;
    line["cacheRead"] = s.tokens.cache_read;
    line["cacheWrite"] = s.tokens.cache_write;
    line["cacheWrite1h"] = s.tokens.cache_write_1h;
    line["reasoning"] = s.tokens.reasoning;
    line["limitHits"] = s.limit_hits;
    std::cout << json::write(line) << '\n';
  }
  const std::uint64_t bytes = logs.bytes_read();
  json::Out last = json::Out::object();
  last["bytesRead"] = bytes;
  last["seconds"] = rounded(seconds, 1000);
  last["mbPerSecond"] = seconds > 0 ? rounded(static_cast<double>(bytes) / 1e6 / seconds, 10) : 0.0;
  std::cout << json::write(last) << '\n';
  return 0;
}
