#pragma once
// Reads one line of a Kimi CLI session log ("wire.jsonl"): status updates
// with the token use of one reply, the model of each request ("llm.request")
// and a usage record per turn ("usage.record"). The session remembers the
// model of the last request, for usage records that name none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/line_record.h"

namespace tracker_core::agent_logs::kimi_cli {

// Every status update is counted under this model, and a usage record falls
// back to it when nothing names another.
inline constexpr std::string_view DEFAULT_MODEL = "kimi-for-coding";

// ---- The line records. Texts view the parsed line; each record may also be
// written as an array of its values in key order. ----

struct CliUsage {
  std::optional<std::uint64_t> input_other;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> input_cache_read;
  std::optional<std::uint64_t> input_cache_creation;
};

struct CodeUsage {
  std::optional<std::uint64_t> input_other;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> input_cache_read;
  std::optional<std::uint64_t> input_cache_creation;
};

struct Payload {
  std::optional<CliUsage> token_usage;
  std::optional<std::string_view> message_id;
};

struct Message {
  Kind type;
  std::optional<Payload> payload;
};

struct Entry {
  Kind type;
  Num timestamp;  // of a status update
  Num time;       // of a usage record
  std::optional<std::string_view> model;
  std::optional<CodeUsage> usage;
  Kind usage_scope;
  std::optional<Message> message;
};

bool read_value(ScanValue v, CliUsage& out);
bool read_value(ScanValue v, CodeUsage& out);
bool read_value(ScanValue v, Payload& out);
bool read_value(ScanValue v, Message& out);
bool read_value(ScanValue v, Entry& out);

// The state of one followed file: the model of the last request.
struct Session {
  std::optional<std::string> model;  // of the last accepted "llm.request"

  // The facts of one line; none when the line is unreadable (the session
  // is then unchanged).
  std::optional<LineFacts> read(std::string_view line);
  // The same, parsing in place when the line has the parser's padding.
  std::optional<LineFacts> read(const std::string& line);
  // A line from the tail, read in place (see PaddedLine).
  std::optional<LineFacts> read(PaddedLine line);
  friend bool operator==(const Session&, const Session&) = default;
};

// The accepted model of a request or usage record: without a leading
// "kimi-code/", not a placeholder beginning with "__", and a valid model id.
std::optional<std::string_view> model_of(std::string_view name);

}  // namespace tracker_core::agent_logs::kimi_cli
