#pragma once
// Helpers for replaying .jsonl fixtures through one reader session.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"

namespace tracker_core::agent_logs::testing {

// One result per non-empty line, in order.
template <class Session>
std::vector<std::optional<LineFacts>> replay(Session& session, std::string_view jsonl) {
  std::vector<std::optional<LineFacts>> out;
  while (!jsonl.empty()) {
    const auto end = jsonl.find('\n');
    const std::string_view line = jsonl.substr(0, end);
    if (!line.empty()) out.push_back(session.read(std::string(line)));
    jsonl = end == std::string_view::npos ? std::string_view{} : jsonl.substr(end + 1);
  }
  return out;
}

inline Usage usage(std::optional<std::string> model, std::optional<std::string> key, Tokens t) {
  Usage u;
  u.model = std::move(model);
  u.key = std::move(key);
  u.tokens = t;
  return u;
}

// input, output, cache_read, cache_write, reasoning
inline Tokens tokens(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read, std::uint64_t cache_write,
                     std::uint64_t reasoning) {
  return Tokens{input, output, cache_read, cache_write, 0, reasoning};
}

}  // namespace tracker_core::agent_logs::testing
