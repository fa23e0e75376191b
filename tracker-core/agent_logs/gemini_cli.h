#pragma once
// Gemini CLI chat logs: a header line with the chat's session id, one line
// per message, and update lines ("$set", "$patch", "$rewindTo"); a "$set"
// line may list messages again. The usages of the model's messages carry a
// running-total key built from the session and message ids, so a message
// listed again, or written again as its reply grows, is counted once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/agent_logs/agent_logs.h"
#include "tracker-core/agent_logs/line_record.h"

namespace tracker_core::agent_logs::gemini_cli {

// ---- The line records. Texts view the parsed line. ----

// Six counts, each under any of several names (two names of one count in the
// same object are a key given twice).
struct GeminiTokens {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cached = 0;
  std::uint64_t thoughts = 0;
  std::uint64_t tool = 0;
  std::optional<std::uint64_t> total;
};

// What is kept of a message's "content".
struct Content {
  bool has_text = false;       // text that is not empty after leading white space
  bool has_response = false;   // a function response sent back to the model
  bool only_injected = false;  // text, all of it put there by the harness
};

// The tool calls of a message, folded as they are read.
struct ToolCalls {
  std::size_t count = 0;
  bool any_cancelled = false;  // a status exactly "cancelled"
};

// A message listed by a "$set" line.
struct Message {
  Kind type;
  std::optional<std::string_view> id;
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> model;
  std::optional<GeminiTokens> tokens;
};

struct Set {
  std::vector<Message> messages;
};

struct Entry {
  Kind type;
  std::optional<std::string_view> id;
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> model;
  std::optional<GeminiTokens> tokens;
  Content content;
  ToolCalls tool_calls;
  std::optional<std::string_view> session_id;
  Present start_time;
  std::optional<Set> set;
  Present patch;
  Present rewind_to;
};

bool read_value(ScanValue v, GeminiTokens& out);
bool read_value(ScanValue v, Content& out);
bool read_value(ScanValue v, ToolCalls& out);
bool read_value(ScanValue v, Message& out);
bool read_value(ScanValue v, Set& out);
bool read_value(ScanValue v, Entry& out);

// The reader state of one chat file.
struct Session {
  // Of the last header line; prefixes the usages' keys.
  std::optional<std::string> id;
  // The last model a message named; the model of later lines that name none.
  std::optional<std::string> model;

  // The facts of one line; none when the line is unreadable or of no known
  // kind.
  std::optional<LineFacts> read(std::string_view line);
  // The same, parsing in place when the line has the parser's padding.
  std::optional<LineFacts> read(const std::string& line);
  // A line from the tail, read in place (see PaddedLine).
  std::optional<LineFacts> read(PaddedLine line);

  // The usage of one message of the model, if it used any tokens.
  std::optional<Usage> usage(std::optional<std::string_view> message_id, std::optional<std::string_view> model,
                             const std::optional<GeminiTokens>& tokens) const;

 private:
  std::optional<LineFacts> read_entry(std::optional<ScanValue> line);
};

}  // namespace tracker_core::agent_logs::gemini_cli
