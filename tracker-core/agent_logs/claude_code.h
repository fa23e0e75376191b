#pragma once
// Reads one line of a Claude Code session log: the entry's time, model, token
// usages, what it says about the agent's turn, whether it belongs to a side
// chain and whether it reports a usage limit. Keeps no state: a reply logged
// on several lines carries the same running-total key each time, so the token
// counter counts it once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/line_record.h"

namespace tracker_core::agent_logs::claude_code {

// ---- The line records, read from scanned lines (most of a line is never
// read: tool output, thinking). Texts view the line. ----

// When present, "origin" must be an object: null does not stand for absent.
struct Origin {
  Kind kind;
};

// One element of a content list.
struct Part {
  Kind type;
  Note text;
};

// "content": a text, a list of parts, or nothing. The parts are folded as
// they are read, so a line with many parts builds no list.
struct Content {
  enum class Form : std::uint8_t { None, Text, List };
  Form form = Form::None;
  // Part types seen in a list.
  bool tool_use = false;
  bool text = false;
  bool thinking = false;
  bool tool_result = false;
  // Over the notes: the text's one note, or the "text" note of each part (a
  // part without "text" has the empty note).
  bool any_interrupted = false;
  bool any_command_output = false;
  bool any_limit = false;
  bool any_has_text = false;
  bool all_texts_injected = true;  // every note that has text is injected
};

struct CacheCreation {
  std::optional<std::uint64_t> ephemeral_5m;
  std::optional<std::uint64_t> ephemeral_1h;
};

struct Iteration;

struct ClaudeUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<CacheCreation> cache_creation;
  Kind speed;
  std::vector<Iteration> iterations;
};

// An entry of "iterations": the usage keys written beside "type" and "model".
struct Iteration {
  Kind type;
  std::optional<std::string_view> model;
  ClaudeUsage usage;
};

struct Message {
  std::optional<std::string_view> id;
  std::optional<std::string_view> model;
  Kind stop_reason;
  std::optional<ClaudeUsage> usage;
  Content content;
};

struct Entry {
  Kind type;
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> request_id;
  std::optional<std::string_view> session_id;
  bool is_sidechain = false;
  bool is_meta = false;
  bool is_compact_summary = false;
  std::optional<Message> message;
  Origin origin;  // absent: no kind
  Kind prompt_source;
  Kind turn_origin;
  bool queue_skip_slash_commands = false;
  Present tool_denial_kind;
};

bool read_value(ScanValue v, Origin& out);
bool read_value(ScanValue v, Part& out);
bool read_value(ScanValue v, Content& out);
bool read_value(ScanValue v, CacheCreation& out);
bool read_value(ScanValue v, ClaudeUsage& out);
bool read_value(ScanValue v, Iteration& out);
bool read_value(ScanValue v, Message& out);
bool read_value(ScanValue v, Entry& out);

// ---- Reading ----

// The facts of one line; none when the line is unreadable or not an entry.
// A string with room for the parser's padding is parsed in place.
std::optional<LineFacts> read(const std::string& line);
// A line from the tail, read in place (see PaddedLine).
std::optional<LineFacts> read(PaddedLine line);
std::optional<LineFacts> read(std::string_view line);

// Where a prompt came from.
PromptFrom origin_class(const Entry& entry);

// The sign of a "user" entry that has a message.
Sign user_step(const Entry& entry);

}  // namespace tracker_core::agent_logs::claude_code
