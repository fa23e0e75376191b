// Measuring tool: writes a home folder of generated Claude Code session logs
// for agent_log_sums to read (see claude_code_log.h for what a log holds).
// The same arguments always write the same bytes.
//
//   agent_log_home --out DIR [--mb TOTAL] [--files N]
//
// Writes N session files (default 24) of about TOTAL/N MB each (default
// TOTAL 256) under DIR/.claude/projects, a day apart, with ids of their own.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/claude_code_log.h"

namespace {

namespace fs = std::filesystem;

int usage() {
  std::cerr << "usage: agent_log_home --out DIR [--mb TOTAL] [--files N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::uint64_t mb = 256;
  std::uint64_t count = 24;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--out") out = argv[++i];
    else if (arg == "--mb") mb = std::stoull(argv[++i]);
    else if (arg == "--files") count = std::stoull(argv[++i]);
    else return usage();
  }
  if (out.empty() || count == 0) return usage();

  constexpr std::int64_t DAY_MS = 86'400'000;
  const std::size_t bytes = static_cast<std::size_t>(mb << 20) / count;
  for (std::uint64_t i = 0; i < count; ++i) {
    const fs::path file = fs::path(out) / ".claude/projects" / ("-home-dev-project" + std::to_string(i % 4)) /
                          ("session-" + std::to_string(i) + ".jsonl");
    fs::create_directories(file.parent_path());
    const std::string ids = "f" + std::to_string(i) + "_";
    const std::int64_t start = bench_support::CLAUDE_CODE_START_MS + static_cast<std::int64_t>(i) * DAY_MS;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << bench_support::claude_code_log(bytes, static_cast<unsigned>(7 + i), ids, start);
  }
  return 0;
}
