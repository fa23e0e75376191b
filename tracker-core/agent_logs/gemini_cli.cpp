#include "tracker-core/agent_logs/gemini_cli.h"

#include <memory>
#include <utility>

#include "tracker-core/checked.h"

namespace tracker_core::agent_logs::gemini_cli {

using checked::sat_add;
using checked::sat_sub;

namespace {

enum TokenSlot : int { INPUT, OUTPUT, CACHED, THOUGHTS, TOOL, TOTAL, TOKEN_SLOTS };

int token_slot(std::string_view key) {
  static constexpr std::pair<std::string_view, TokenSlot> NAMES[] = {
      {"input", INPUT},
      {"prompt", INPUT},
      {"input_tokens", INPUT},
      {"promptTokenCount", INPUT},
      {"output", OUTPUT},
      {"candidates", OUTPUT},
      {"output_tokens", OUTPUT},
      {"candidatesTokenCount", OUTPUT},
      {"cached", CACHED},
      {"cached_tokens", CACHED},
      {"cachedContentTokenCount", CACHED},
      {"thoughts", THOUGHTS},
      {"reasoning", THOUGHTS},
      {"thoughtsTokenCount", THOUGHTS},
      {"tool", TOOL},
      {"tool_tokens", TOOL},
      {"toolUsePromptTokenCount", TOOL},
      {"total", TOTAL},
      {"total_tokens", TOTAL},
      {"totalTokenCount", TOTAL},
  };
  for (const auto& [name, slot] : NAMES)
    if (name == key) return slot;
  return -1;
}

// One part of a content: its text and whether it holds a function response.
struct Part {
  Note text;
  Present function_response;
};

struct ToolCall {
  Kind status;
};

constexpr auto PART = keys("text", "functionResponse");
constexpr auto TOOL_CALL = positional_keys("status");
constexpr auto MESSAGE = positional_keys("type", "id", "timestamp", "model", "tokens");
constexpr auto SET = positional_keys("messages");
constexpr auto ENTRY = positional_keys("type", "id", "timestamp", "model", "tokens", "content", "toolCalls",
                                       "sessionId", "startTime", "$set", "$patch", "$rewindTo");

bool read_value(ScanValue v, Part& out) { return read_record(v, PART, out.text, out.function_response); }
bool read_value(ScanValue v, ToolCall& out) { return read_record(v, TOOL_CALL, out.status); }

std::optional<std::int64_t> moment(std::optional<std::string_view> timestamp) {
  return timestamp ? time_of(*timestamp) : std::nullopt;
}

}  // namespace

bool read_value(ScanValue v, GeminiTokens& out) {
  std::array<std::optional<std::uint64_t>, TOKEN_SLOTS> counts;
  if (v.is_object()) {
    unsigned seen = 0;
    for (const auto member : v.members()) {
      const int slot = token_slot(member.key);
      if (slot < 0) continue;
      if (seen & (1u << slot)) return false;
      seen |= 1u << slot;
      if (!read_field(member.value, counts[static_cast<std::size_t>(slot)])) return false;
    }
  } else if (v.is_array()) {
    std::size_t i = 0;
    for (const ScanValue item : v.items()) {
      if (i == counts.size()) break;
      if (!read_field(item, counts[i++])) return false;
    }
  } else {
    return false;
  }
  out.input = counts[INPUT].value_or(0);
  out.output = counts[OUTPUT].value_or(0);
  out.cached = counts[CACHED].value_or(0);
  out.thoughts = counts[THOUGHTS].value_or(0);
  out.tool = counts[TOOL].value_or(0);
  out.total = counts[TOTAL];
  return true;
}

bool read_value(ScanValue v, Content& out) {
  out = Content{};
  const auto fold_part = [](ScanValue item, bool& any_text, bool& all_injected, bool& response) {
    Part part;
    if (!read_value(item, part)) return false;
    if (part.text.has_text) {
      any_text = true;
      all_injected = all_injected && part.text.injected;
    }
    response = response || part.function_response.value;
    return true;
  };
  bool any_text = false;
  bool all_injected = true;
  bool response = false;
  switch (v.type()) {
    case ScanValue::Type::Null: return true;
    case ScanValue::Type::String: {
      const Note note = Note::of(v.text());
      any_text = note.has_text;
      all_injected = note.injected;
      break;
    }
    case ScanValue::Type::Object:
      if (!fold_part(v, any_text, all_injected, response)) return false;
      break;
    case ScanValue::Type::Array: {
      for (const ScanValue item : v.items()) {
        // A list holds part objects only.
        if (!item.is_object()) return false;
        if (!fold_part(item, any_text, all_injected, response)) return false;
      }
      break;
    }
    default: return false;
  }
  out.has_text = any_text;
  out.has_response = response;
  out.only_injected = any_text && all_injected;
  return true;
}

bool read_value(ScanValue v, ToolCalls& out) {
  out = ToolCalls{};
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  for (const ScanValue item : v.items()) {
    ToolCall call;
    if (!read_value(item, call)) return false;
    ++out.count;
    out.any_cancelled = out.any_cancelled || call.status.is("cancelled");
  }
  return true;
}

bool read_value(ScanValue v, Message& m) { return read_record(v, MESSAGE, m.type, m.id, m.timestamp, m.model, m.tokens); }
bool read_value(ScanValue v, Set& s) { return read_record(v, SET, s.messages); }

bool read_value(ScanValue v, Entry& e) {
  return read_record(v, ENTRY, e.type, e.id, e.timestamp, e.model, e.tokens, e.content, e.tool_calls, e.session_id,
                     e.start_time, e.set, e.patch, e.rewind_to);
}

std::optional<Usage> Session::usage(std::optional<std::string_view> message_id, std::optional<std::string_view> m,
                                    const std::optional<GeminiTokens>& tokens) const {
  if (!tokens) return std::nullopt;
  const GeminiTokens& t = *tokens;
  // When the total is the plain sum, the cached tokens are part of the input
  // and come out of it; a total that disagrees means the input excludes them.
  std::uint64_t input = t.input;
  if (!t.total || *t.total == sat_add(sat_add(sat_add(t.input, t.output), t.thoughts), t.tool))
    input = sat_sub(t.input, t.cached);

  Usage u;
  u.tokens.input = sat_add(input, t.tool);
  u.tokens.output = sat_add(t.output, t.thoughts);
  u.tokens.cache_read = t.cached;
  u.tokens.reasoning = t.thoughts;
  if (u.tokens.input == 0 && u.tokens.output == 0 && t.cached == 0 && t.thoughts == 0) return std::nullopt;

  if (const auto accepted = message_id ? id_of(*message_id) : std::nullopt) {
    std::string key;
    if (id) {
      key.reserve(id->size() + 1 + accepted->size());
      key += *id;
      key += ':';
    }
    key += *accepted;
    u.key = std::move(key);
  }
  if (m) u.model = std::string(*m);
  else u.model = model;
  return u;
}

std::optional<LineFacts> Session::read(std::string_view line) { return read_entry(line_parser().scan(line)); }
std::optional<LineFacts> Session::read(const std::string& line) { return read_entry(line_parser().scan(line)); }
std::optional<LineFacts> Session::read(PaddedLine line) { return read_entry(line_parser().scan(line)); }

std::optional<LineFacts> Session::read_entry(std::optional<ScanValue> line) {
  Entry e;
  if (!line || !read_field(*line, e)) return std::nullopt;
  LineFacts facts;

  if (!e.type.text) {
    const bool header = e.session_id && e.start_time.value;
    if (header) {
      const auto accepted = id_of(*e.session_id);
      id = accepted ? std::optional<std::string>(*accepted) : std::nullopt;
    }
    if (!header && !e.set && !e.patch.value && !e.rewind_to.value) return std::nullopt;
    if (e.set) {
      const std::vector<Message>& messages = e.set->messages;
      for (const Message& m : messages) {
        if (!m.type.is("gemini")) continue;
        const auto accepted = m.model ? model_id(*m.model) : std::nullopt;
        if (auto u = usage(m.id, accepted, m.tokens)) facts.usages.push_back(std::move(*u));
      }
      for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!it->timestamp) continue;
        facts.time = time_of(*it->timestamp);
        break;
      }
    }
    facts.sign = Sign::Aside;
    return facts;
  }

  if (e.model)
    if (const auto accepted = model_id(*e.model)) model = std::string(*accepted);
  facts.time = moment(e.timestamp);
  facts.model = model;

  const Kind& type = e.type;
  if (type.is("gemini")) {
    if (e.tool_calls.count > 0) facts.sign = e.tool_calls.any_cancelled ? Sign::Output : Sign::ToolResult;
    else facts.sign = e.content.has_text ? Sign::Reply : Sign::ToolCall;
    if (auto u = usage(e.id, facts.model, e.tokens)) facts.usages.push_back(std::move(*u));
  } else if (type.is("user")) {
    if (e.content.has_response) facts.sign = Sign::ToolResult;
    else if (e.content.only_injected) facts.sign = Sign::Aside;
    else facts.sign = Sign::Prompt;
  } else {
    facts.sign = Sign::Aside;
  }
  return facts;
}

}  // namespace tracker_core::agent_logs::gemini_cli
