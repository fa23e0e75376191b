#pragma once
// Copilot CLI session event logs ("events.jsonl"): one event per line with a
// "type", a "timestamp" and a "data" object. Tokens come two ways: a reply
// may carry its own output tokens, and a shutdown carries the session's
// running totals per model. The totals of the last shutdown are the baseline;
// a later shutdown counts only what grew since, leaving out output and
// reasoning when replies already reported their output.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/line_record.h"

namespace tracker_core::agent_logs::copilot_cli {

// ---- The line records. Texts view the parsed line. ----

struct MetricUsage {
  std::optional<std::uint64_t> input_tokens;  // cache reads and writes included
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_write_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> reasoning_tokens;
};

struct Metric {
  std::optional<MetricUsage> usage;
};

// "modelMetrics": metric name to metric, in the order written.
struct ModelMetrics {
  std::vector<std::pair<std::string_view, Metric>> metrics;
};

// A list of any values of which only the length matters.
struct Length {
  std::size_t value = 0;
};

struct Data {
  std::optional<std::string_view> message_id;
  std::optional<std::string_view> model;
  std::optional<std::uint64_t> output_tokens;
  std::optional<ModelMetrics> model_metrics;
  Length tool_requests;
  Present parent_tool_call_id;
  Kind error_type;
  std::optional<std::string_view> current_model;
};

struct Entry {
  Kind type;
  std::optional<std::string_view> timestamp;
  std::optional<Data> data;
};

bool read_value(ScanValue v, MetricUsage& out);
bool read_value(ScanValue v, Metric& out);
bool read_value(ScanValue v, ModelMetrics& out);
bool read_value(ScanValue v, Length& out);
bool read_value(ScanValue v, Data& out);
bool read_value(ScanValue v, Entry& out);

// A model name of the metrics made comparable: trimmed, a "-1m-internal" or
// "-1m" suffix removed, then checked as a model id.
std::optional<std::string_view> prepared_model(std::string_view name);

// Per-model totals, ordered by the bytes of the model id.
using Totals = std::map<std::string, Tokens, std::less<>>;

// The reader state of one events file.
struct Session {
  // The totals of the last shutdown read (empty after "session.start");
  // none while no baseline is known.
  std::optional<Totals> baseline;
  // A shutdown with data was read since the last "session.start".
  bool shut_down = false;
  // A reply reported output tokens since the last shutdown or start.
  bool replies_counted = false;

  // The facts of one line; none when the line is not an event.
  std::optional<LineFacts> read(std::string_view line);
  // The same, parsing in place when the line has the parser's padding.
  std::optional<LineFacts> read(const std::string& line);
  // A line from the tail, read in place (see PaddedLine).
  std::optional<LineFacts> read(PaddedLine line);

 private:
  std::optional<LineFacts> read_entry(std::optional<ScanValue> line);
  // Orders the data's metrics by name.
  void shutdown(Data& data, LineFacts& facts);
};

}  // namespace tracker_core::agent_logs::copilot_cli
