#pragma once
// Cuts a generated log into lines the way the tail delivers them, in reads
// of at most the per-read limit.

#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/agent_logs/files.h"

namespace bench_support {

inline std::vector<std::string> all_lines(const std::string& log) {
  namespace files = tracker_core::agent_logs::files;
  files::Following f;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size(); at += files::MAX_READ_BYTES) {
    for (auto& l : files::split_lines(f, std::string_view(log).substr(at, files::MAX_READ_BYTES)))
      lines.push_back(std::move(l));
  }
  return lines;
}

}  // namespace bench_support
