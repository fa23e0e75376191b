#pragma once
// Reads one line of a Qwen Code chat log: its time, its model and at most one
// token usage. Keeps no state. Current replies carry "usageMetadata"; older
// lines of the type "gemini" carry "tokens". A usage is keyed by its message
// (or its session, time and model), so a message written again counts once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/line_record.h"

namespace tracker_core::agent_logs::qwen_code {

// ---- The line records. Texts view the parsed line. ----

struct UsageMetadata {
  std::optional<std::uint64_t> prompt_tokens;      // input, cached ones included
  std::optional<std::uint64_t> candidates_tokens;  // output
  std::optional<std::uint64_t> thoughts_tokens;    // reasoning
  std::optional<std::uint64_t> cached_tokens;      // input read from the cache
  std::optional<std::uint64_t> total_tokens;
};

struct OldTokens {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> cached;
  std::optional<std::uint64_t> thoughts;
  std::optional<std::uint64_t> tool;
};

struct Entry {
  Kind type;
  std::optional<std::string_view> uuid;
  std::optional<std::string_view> session_id;
  std::optional<std::string_view> id;  // message id of an older "gemini" line
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> model;
  std::optional<UsageMetadata> usage_metadata;
  std::optional<OldTokens> tokens;
};

bool read_value(ScanValue v, UsageMetadata& out);
bool read_value(ScanValue v, OldTokens& out);
bool read_value(ScanValue v, Entry& out);

// ---- Reading ----

// The facts of one line; none when the line is unreadable.
std::optional<LineFacts> read(std::string_view line);
std::optional<LineFacts> read(const std::string& line);  // parsed in place
std::optional<LineFacts> read(PaddedLine line);  // a line from the tail

}  // namespace tracker_core::agent_logs::qwen_code
