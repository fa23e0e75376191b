#pragma once
// Building blocks of Codex rollouts for the reader's tests: stamped lines,
// token objects, turns and the sums they should add, and reading rollouts
// that lie together in one folder, each reader finding the others' files by
// session id as the watcher lets it.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tracker-core/agent_logs/codex.h"
#include "tracker-core/agent_logs/testing/replay.h"
#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/clock.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::agent_logs::codex::fixtures {

inline constexpr std::int64_t MS = 1;
inline constexpr std::int64_t S = 1000;
inline constexpr std::int64_t MIN = 60 * S;
inline constexpr std::int64_t B0 = 1'748'772'000'000;  // 2025-06-01T10:00:00Z, a quarter hour's start

inline std::string stamped(std::int64_t at, std::string_view rest) {
  return R"({"timestamp":")" + iso_utc(at) + "\"," + std::string(rest) + "\n";
}

inline std::string tokens_json(const CodexTokens& c) {
  return R"({"input_tokens":)" + std::to_string(c.input) + R"(,"cached_input_tokens":)" + std::to_string(c.cached) +
         R"(,"output_tokens":)" + std::to_string(c.output) + R"(,"reasoning_output_tokens":)" +
         std::to_string(c.reasoning) + R"(,"total_tokens":)" + std::to_string(c.input + c.output) + "}";
}

inline CodexTokens plus(const CodexTokens& a, const CodexTokens& b) {
  return {a.input + b.input, a.cached + b.cached, a.cache_write + b.cache_write, a.output + b.output,
          a.reasoning + b.reasoning};
}

struct Turn {
  std::int64_t at;  // its first line, or (once built) its answer
  std::string model;
  CodexTokens last;
};

using Lines = std::vector<std::pair<std::int64_t, std::string>>;  // moment and body

inline std::string text_of(const Lines& lines, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  std::string text;
  for (std::size_t i = from; i < std::min(to, lines.size()); ++i) text += stamped(lines[i].first, lines[i].second);
  return text;
}

// What a turn should add: its own usage once, in the quarter hour of its
// answer, under its model.
inline void add_turn(std::vector<TokenSum>& sums, const Turn& t) {
  const Usage u = usage_of(t.last, t.model, std::nullopt);
  const std::int64_t bucket = bucket_of(t.at);
  for (TokenSum& s : sums)
    if (s.bucket_ms == bucket && s.model == t.model) {
      s.tokens += u.tokens;
      return;
    }
  sums.push_back(TokenSum{bucket, "codex", t.model, u.tokens, 0});
  std::sort(sums.begin(), sums.end(), [](const TokenSum& a, const TokenSum& b) {
    return std::tie(a.bucket_ms, a.model) < std::tie(b.bucket_ms, b.model);
  });
}

// Rollout texts laid in one folder, each named by the session id of its
// first line, as Codex names them. Readers compare a copy with a rollout up
// to a size.
class Rollouts {
 public:
  explicit Rollouts(std::initializer_list<std::string_view> texts, std::uint64_t compare_up_to = MAX_HISTORY_BYTES)
      : compare_up_to_(compare_up_to) {
    for (std::string_view text : texts) {
      const std::size_t at = text.find(R"("id":")");
      const std::string id(at == std::string_view::npos
                               ? std::string_view("none")
                               : text.substr(at + 6, text.find('"', at + 6) - (at + 6)));
      paths_.push_back(folder_.path() / ("rollout-2025-06-01T10-00-" + std::to_string(10 + paths_.size()) + "-" + id + ".jsonl"));
      std::ofstream(paths_.back(), std::ios::binary) << text;
    }
  }
  // A reader that finds the folder's rollouts, of the i-th file when given.
  Session reader(std::optional<std::size_t> i = std::nullopt) const {
    Session s;
    s.find_sessions_with(
        [paths = paths_](std::string_view id) -> std::optional<std::filesystem::path> {
          for (const auto& p : paths)
            if (rollout_of(p, id)) return p;
          return std::nullopt;
        },
        compare_up_to_);
    if (i) s.name_file(paths_[*i]);
    return s;
  }

 private:
  std::uint64_t compare_up_to_;
  tracker_core::testing::TempFolder folder_;
  std::vector<std::filesystem::path> paths_;
};

// Each file through a fresh reader, in order, into one counter; the files
// lie together, so a child finds its parent's when it is among them and not
// past the size compared with.
inline std::vector<TokenSum> counted(std::initializer_list<std::string_view> files,
                                     std::uint64_t compare_up_to = MAX_HISTORY_BYTES) {
  const Rollouts together(files, compare_up_to);
  Counter counter;
  std::size_t i = 0;
  for (std::string_view file : files) {
    Session s = together.reader(i++);
    for (const auto& facts : agent_logs::testing::replay(s, file))
      if (facts && facts->time) counter.add(LogFormat::Codex, *facts->time, *facts, Chain::Main);
  }
  return counter.take();
}

}  // namespace tracker_core::agent_logs::codex::fixtures
