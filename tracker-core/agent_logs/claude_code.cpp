#include "tracker-core/agent_logs/claude_code.h"

#include <array>

#include "tracker-core/checked.h"

namespace tracker_core::agent_logs::claude_code {

namespace {

constexpr auto ORIGIN_KEYS = keys("kind");
constexpr auto PART_KEYS = keys("type", "text");
constexpr auto CACHE_CREATION_KEYS = keys("ephemeral_5m_input_tokens", "ephemeral_1h_input_tokens");
constexpr auto USAGE_KEYS = keys("input_tokens", "output_tokens", "cache_creation_input_tokens",
                                 "cache_read_input_tokens", "cache_creation", "speed", "iterations");
constexpr auto ITERATION_KEYS = keys("type", "model", "input_tokens", "output_tokens", "cache_creation_input_tokens",
                                     "cache_read_input_tokens", "cache_creation", "speed", "iterations");
constexpr auto MESSAGE_KEYS = keys("id", "model", "stop_reason", "usage", "content");
constexpr auto ENTRY_KEYS =
    keys("type", "timestamp", alias("requestId", "request_id"), "sessionId", "isSidechain", "isMeta",
         "isCompactSummary", "message", "origin", "promptSource", "turnOrigin", "queueSkipSlashCommands",
         "toolDenialKind");

void add_note(Content& c, const Note& note) {
  c.any_interrupted = c.any_interrupted || note.interrupted;
  c.any_command_output = c.any_command_output || note.command_output;
  c.any_limit = c.any_limit || note.limit;
  if (note.has_text) {
    c.any_has_text = true;
    c.all_texts_injected = c.all_texts_injected && note.injected;
  }
}

bool contains(const Kind& k, std::string_view word) { return k.text && k.text->find(word) != std::string_view::npos; }

bool one_of(const Kind& k, std::initializer_list<std::string_view> words) {
  if (!k.text) return false;
  for (std::string_view w : words)
    if (*k.text == w) return true;
  return false;
}

std::uint64_t count(const std::optional<std::uint64_t>& n) { return n.value_or(0); }

// The six counts of a usage (reasoning is never reported).
Tokens counts_of(const ClaudeUsage& u) {
  Tokens t;
  t.input = count(u.input_tokens);
  t.output = count(u.output_tokens);
  t.cache_read = count(u.cache_read_input_tokens);
  if (u.cache_creation) {
    t.cache_write = checked::sat_add(count(u.cache_creation->ephemeral_5m), count(u.cache_creation->ephemeral_1h));
    t.cache_write_1h = count(u.cache_creation->ephemeral_1h);
  } else {
    t.cache_write = count(u.cache_creation_input_tokens);
  }
  return t;
}

// A streamed record written before the reply was done: only a positive input
// count and nothing that marks the reply as finished.
bool is_partial(const Message& m, const ClaudeUsage& u) {
  return count(u.output_tokens) == 0 && !m.stop_reason.text && !u.cache_creation && count(u.input_tokens) > 0 &&
         !u.cache_creation_input_tokens && !u.cache_read_input_tokens;
}

std::optional<std::string> running_key(const Entry& e, std::optional<std::string_view> id) {
  if (!id) return std::nullopt;
  if (e.request_id)
    if (auto req = id_of(*e.request_id)) return std::string(*id) + ":" + std::string(*req);
  if (e.session_id)
    if (auto session = id_of(*e.session_id)) return std::string(*id) + ":s:" + std::string(*session);
  if (id->starts_with("msg_") || id->starts_with("resp_")) return std::string(*id);
  return std::nullopt;
}

void usage_steps(const Entry& e, const Message& m, const ClaudeUsage& u, LineFacts& facts) {
  const std::optional<std::string_view> id = m.id ? id_of(*m.id) : std::nullopt;
  std::optional<std::string> key = running_key(e, id);

  const Tokens own = counts_of(u);
  if (!own.is_zero() && !is_partial(m, u)) {
    Usage usage;
    usage.model = fast_model(facts.model, u.speed.is("fast"));
    usage.key = key;
    if (id) usage.id = std::string(*id);
    usage.tokens = own;
    facts.usages.push_back(std::move(usage));
  }

  std::uint64_t n = 0;
  for (const Iteration& it : u.iterations) {
    if (!it.type.is("advisor_message")) continue;
    const std::uint64_t number = n++;
    const Tokens counts = counts_of(it.usage);
    const std::optional<std::string_view> model = it.model ? model_id(*it.model) : std::nullopt;
    if (counts.is_zero() || !model) continue;
    Usage usage;
    usage.model = fast_model(model, it.usage.speed.is("fast"));
    if (key) usage.key = *key + ":advisor:" + std::to_string(number);
    usage.tokens = counts;
    facts.usages.push_back(std::move(usage));
  }
}

void assistant_steps(const Entry& e, const Message& m, LineFacts& facts) {
  if (m.model) facts.model = model_id(*m.model).transform([](std::string_view s) { return std::string(s); });
  const Content& c = m.content;
  if (m.model && *m.model == "<synthetic>") {
    // Written by Claude Code itself, not the model: no usage, but it is
    // where a usage limit is reported.
    facts.sign = Sign::Reply;
    facts.reply_end = ReplyEnd::EndsTurn;
    facts.limit = c.form != Content::Form::None && c.any_limit;
    return;
  }
  if (c.tool_use) {
    facts.sign = Sign::ToolCall;
  } else if (c.text) {
    facts.sign = Sign::Reply;
    facts.reply_end = m.stop_reason.is("end_turn") ? ReplyEnd::EndsTurn : ReplyEnd::GoesOn;
  } else if (c.thinking) {
    facts.sign = Sign::Thinking;
  }
  if (m.usage) usage_steps(e, m, *m.usage, facts);
}

std::optional<LineFacts> facts_of(std::optional<ScanValue> v) {
  Entry e;
  if (!v || !read_value(*v, e)) return std::nullopt;

  LineFacts facts;
  if (e.timestamp) facts.time = time_of(*e.timestamp);
  if (!e.type.text) return std::nullopt;
  if (*e.type.text == "assistant") {
    if (!e.message) return std::nullopt;
    assistant_steps(e, *e.message, facts);
  } else if (*e.type.text == "user") {
    if (!e.message) return std::nullopt;
    facts.sign = user_step(e);
    if (facts.sign == Sign::Prompt) facts.prompt_from = origin_class(e);
  } else {
    facts.sign = Sign::Aside;
  }
  facts.side = e.is_sidechain;
  return facts;
}

}  // namespace

bool read_value(ScanValue v, Origin& out) { return read_record(v, ORIGIN_KEYS, out.kind); }

bool read_value(ScanValue v, Part& out) { return read_record(v, PART_KEYS, out.type, out.text); }

bool read_value(ScanValue v, Content& out) {
  out = Content{};
  if (v.is_string()) {
    out.form = Content::Form::Text;
    add_note(out, Note::of(v.text()));
    return true;
  }
  if (v.is_array()) {
    out.form = Content::Form::List;
    for (const ScanValue item : v.items()) {
      Part part;
      if (!read_value(item, part)) return false;
      out.tool_use = out.tool_use || part.type.is("tool_use");
      out.text = out.text || part.type.is("text");
      out.thinking = out.thinking || part.type.is("thinking") || part.type.is("redacted_thinking");
      out.tool_result = out.tool_result || part.type.is("tool_result");
      add_note(out, part.text);
    }
    return true;
  }
  // An object's members are not looked at; a number or a boolean is wrong.
  return v.is_null() || v.is_object();
}

bool read_value(ScanValue v, CacheCreation& out) {
  return read_record(v, CACHE_CREATION_KEYS, out.ephemeral_5m, out.ephemeral_1h);
}

bool read_value(ScanValue v, ClaudeUsage& out) {
  return read_record(v, USAGE_KEYS, out.input_tokens, out.output_tokens, out.cache_creation_input_tokens,
                     out.cache_read_input_tokens, out.cache_creation, out.speed, out.iterations);
}

bool read_value(ScanValue v, Iteration& out) {
  ClaudeUsage& u = out.usage;
  return read_record(v, ITERATION_KEYS, out.type, out.model, u.input_tokens, u.output_tokens,
                     u.cache_creation_input_tokens, u.cache_read_input_tokens, u.cache_creation, u.speed,
                     u.iterations);
}

bool read_value(ScanValue v, Message& out) {
  return read_record(v, MESSAGE_KEYS, out.id, out.model, out.stop_reason, out.usage, out.content);
}

bool read_value(ScanValue v, Entry& out) {
  return read_record(v, ENTRY_KEYS, out.type, out.timestamp, out.request_id, out.session_id, out.is_sidechain,
                     out.is_meta, out.is_compact_summary, out.message, out.origin, out.prompt_source,
                     out.turn_origin, out.queue_skip_slash_commands, out.tool_denial_kind);
}

std::optional<LineFacts> read(const std::string& line) { return facts_of(line_parser().scan(line)); }
std::optional<LineFacts> read(PaddedLine line) { return facts_of(line_parser().scan(line)); }
std::optional<LineFacts> read(std::string_view line) { return facts_of(line_parser().scan(line)); }

PromptFrom origin_class(const Entry& e) {
  const Kind& origin = e.origin.kind;
  const Kind& source = e.prompt_source;
  const Kind& turn = e.turn_origin;
  const bool remote = e.queue_skip_slash_commands || contains(origin, "bridge") || contains(origin, "remote") ||
                      contains(source, "bridge") || contains(source, "remote") || contains(turn, "bridge") ||
                      contains(turn, "remote");
  if (!origin.is("human")) {
    if (one_of(origin, {"peer", "channel", "observer", "coordinator", "task-notification", "observer-activity",
                        "slack-ping", "auto-continuation", "unclassified", "plugin"}))
      return PromptFrom::Program;
    if (!turn.is("human") && one_of(source, {"sdk", "system"})) return PromptFrom::Program;
  }
  if (one_of(turn, {"sdk", "peer", "system", "scheduled", "host_synthetic", "task_notification", "auto_continuation"}))
    return PromptFrom::Program;
  if (remote) return PromptFrom::Remote;
  return source.is("queued") ? PromptFrom::Queued : PromptFrom::Typed;
}

Sign user_step(const Entry& e) {
  const Content c = e.message ? e.message->content : Content{};
  Sign step = Sign::Prompt;
  if (c.form == Content::Form::List && c.tool_result) step = Sign::ToolResult;
  else if (c.any_interrupted) step = Sign::Interrupted;
  else if (c.any_command_output) step = Sign::Output;
  else if (c.any_has_text && c.all_texts_injected) step = Sign::Aside;

  if (step == Sign::Output) return Sign::Output;
  if (e.is_meta || e.is_compact_summary) return Sign::Aside;
  if (step == Sign::ToolResult) return e.tool_denial_kind.value ? Sign::Output : Sign::ToolResult;
  return step;
}

}  // namespace tracker_core::agent_logs::claude_code
