#pragma once
// Reads one line of a Grok Build updates file ("updates.jsonl"): the line's
// moment and, for a completed turn, its token usages per model. The session
// remembers the last model an update named, for turns that do not list
// their models.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/line_record.h"

namespace tracker_core::agent_logs::grok_build {

// ---- The line records. Texts view the parsed line; each record may also be
// written as an array of its values in key order. ----

struct ModelUse;

struct GrokUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> cached_read_tokens;
  std::optional<std::uint64_t> cache_creation_tokens;
  std::optional<std::uint64_t> reasoning_tokens;
  // "modelUsage": the counts per model, in ascending byte order of the
  // names (a name given twice keeps its last counts). Empty when absent.
  std::vector<ModelUse> model_usage;
};

struct ModelUse {
  std::string_view model;
  GrokUsage usage;
};

struct Meta {
  Num agent_timestamp_ms;
  std::optional<std::string_view> event_id;
  std::optional<std::string_view> model_id;
};

struct Update {
  Kind session_update;
  std::optional<std::string_view> prompt_id;
  std::optional<GrokUsage> usage;
  std::optional<Meta> meta;  // gives the model
};

struct Params {
  std::optional<Update> update;
  std::optional<Meta> meta;  // gives the moment and the event id
};

struct Entry {
  Num timestamp;
  std::optional<Params> params;
};

bool read_value(ScanValue v, GrokUsage& out);
bool read_value(ScanValue v, Meta& out);
bool read_value(ScanValue v, Update& out);
bool read_value(ScanValue v, Params& out);
bool read_value(ScanValue v, Entry& out);

// The state of one followed file: the last model an update named.
struct Session {
  std::optional<std::string> model;

  // The facts of one line; none when the line is unreadable (the session
  // is then unchanged).
  std::optional<LineFacts> read(std::string_view line);
  // The same, parsing in place when the line has the parser's padding.
  std::optional<LineFacts> read(const std::string& line);
  // A line from the tail, read in place (see PaddedLine).
  std::optional<LineFacts> read(PaddedLine line);
  friend bool operator==(const Session&, const Session&) = default;
};

// Models nest inside models only this deep; a deeper line is not a record.
inline constexpr int MAX_MODEL_USAGE_DEPTH = 16;

// The counts of one model's usage as counted (absent counts 0).
Tokens counts_of(const GrokUsage& usage);

}  // namespace tracker_core::agent_logs::grok_build
