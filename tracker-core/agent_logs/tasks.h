#pragma once
// Reads the task files of Cline, Roo Code and Kilo Code whole: a task's
// "ui_messages.json" (its chat, where each request to the model is a row
// whose "text" is a JSON object with the token counts) and a Cline
// command-line session's "<task>.messages.json". One LineFacts per counted
// request; every usage is keyed by its task and request, so the token
// counter adds only what grew since the file was last read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/line_record.h"

namespace tracker_core::agent_logs::tasks {

// A task file above this size is skipped rather than read in part.
inline constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{64} << 20;

// Roo Code and Kilo Code rows after this instant (2025-11-01 23:59:59.999
// UTC) count cached tokens inside "tokensIn".
inline constexpr std::int64_t CACHE_IN_INPUT_AFTER_MS = 1'762'041'599'999;

// ---- The records. Texts view the scanned file. ----

// An instant from any JSON value: a number is milliseconds; a short text is
// an ISO 8601 UTC time stamp; anything else is none.
struct Ts {
  std::optional<std::int64_t> ms;
};
inline constexpr std::size_t TS_TEXT_MAX_BYTES = 40;

struct ModelInfo {
  std::optional<std::string_view> model_id;  // "modelId", also "id"
};

// An element of "ui_messages.json".
struct Row {
  Ts ts;
  Kind say;
  std::optional<std::string_view> text;
  std::optional<ModelInfo> model_info;
};

// The JSON object inside a counted row's "text".
struct Counts {
  Num tokens_in;
  Num tokens_out;
  Num cache_reads;
  Num cache_writes;
  Kind api_protocol;
  std::optional<std::string_view> inference_provider;
};

struct ModelUse {
  Ts ts;
  std::optional<std::string_view> model_id;
};

// "task_metadata.json" of a Cline task.
struct Metadata {
  std::vector<ModelUse> model_usage;
};

struct SdkMetrics {
  Num input_tokens;
  Num output_tokens;
  Num cache_read_tokens;
  Num cache_write_tokens;
};

struct SdkMessage {
  std::optional<std::string_view> id;
  Ts ts;
  Kind role;
  std::optional<ModelInfo> model_info;
  std::optional<SdkMetrics> metrics;
};

// A Cline command-line session file.
struct SdkSession {
  std::optional<std::string_view> session_id;
  std::vector<SdkMessage> messages;
};

bool read_value(ScanValue v, Ts& out);
bool read_value(ScanValue v, ModelInfo& out);
bool read_value(ScanValue v, Row& out);
bool read_value(ScanValue v, Counts& out);
bool read_value(ScanValue v, ModelUse& out);
bool read_value(ScanValue v, Metadata& out);
bool read_value(ScanValue v, SdkMetrics& out);
bool read_value(ScanValue v, SdkMessage& out);
bool read_value(ScanValue v, SdkSession& out);

// ---- Reading ----

// The facts of one task file of a format (cline, roo_code or kilo_code), in
// file order; empty when nothing counts or the file cannot be used.
std::vector<LineFacts> read(LogFormat format, const std::filesystem::path& path);

// A model label made from a provider or protocol name: prefix + ":" + the
// name in lower case with anything but letters, digits, "-", "." and "_"
// made "-"; none when nothing is left or the label is no valid model id.
std::optional<std::string> label(std::string_view prefix, std::string_view value);

}  // namespace tracker_core::agent_logs::tasks
