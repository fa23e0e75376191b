#pragma once
// Reads one line of a Pi coding agent session log: the entry's moment and,
// for an entry with token counts (an assistant or tool-result message, a
// usage, compaction or branch-summary entry), one usage with its model. The
// session remembers the model of the last "model_change" entry, for
// messages and usages that name none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/line_record.h"

namespace tracker_core::agent_logs::pi {

// A message's own time is used only from this instant on (2020-01-01 UTC);
// anything earlier is a misreading.
inline constexpr std::int64_t MESSAGE_TIME_FROM_MS = 1'577'836'800'000;

// ---- The line records. Texts view the parsed line; each record may also be
// written as an array of its values in key order. ----

struct PiUsage {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;
  std::optional<std::uint64_t> cache_write_1h;  // the part of cache_write kept an hour
  std::optional<std::uint64_t> reasoning;
  std::optional<std::uint64_t> reasoning_tokens;  // used when reasoning is absent
  std::optional<std::uint64_t> total_tokens;
};

struct Message {
  Kind role;
  std::optional<std::string_view> model;
  std::optional<std::string_view> response_id;
  Num timestamp;  // seconds or milliseconds
  std::optional<PiUsage> usage;
};

struct Entry {
  Kind type;
  std::optional<std::string_view> id;
  std::optional<std::string_view> timestamp;  // ISO 8601 UTC
  std::optional<Message> message;
  std::optional<std::string_view> model;
  std::optional<PiUsage> usage;
  std::optional<std::string_view> model_id;  // the new model of a "model_change"
};

bool read_value(ScanValue v, PiUsage& out);
bool read_value(ScanValue v, Message& out);
bool read_value(ScanValue v, Entry& out);

// The state of one followed file: the model of the last model change.
struct Session {
  std::optional<std::string> model;  // of the last accepted "model_change"

  // The facts of one line; none when the line is unreadable (the session
  // is then unchanged).
  std::optional<LineFacts> read(std::string_view line);
  // The same, parsing in place when the line has the parser's padding.
  std::optional<LineFacts> read(const std::string& line);
  // A line from the tail, read in place (see PaddedLine).
  std::optional<LineFacts> read(PaddedLine line);
  friend bool operator==(const Session&, const Session&) = default;
};

// The six counts of a usage, as counted (absent counts 0).
Tokens counts_of(const PiUsage& usage);

}  // namespace tracker_core::agent_logs::pi
