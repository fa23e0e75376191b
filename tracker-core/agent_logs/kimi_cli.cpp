#include "tracker-core/agent_logs/kimi_cli.h"

namespace tracker_core::agent_logs::kimi_cli {

namespace {

constexpr auto CLI_USAGE_KEYS =
    positional_keys("input_other", "output", "input_cache_read", "input_cache_creation");
constexpr auto CODE_USAGE_KEYS = positional_keys("inputOther", "output", "inputCacheRead", "inputCacheCreation");
constexpr auto PAYLOAD_KEYS = positional_keys("token_usage", "message_id");
constexpr auto MESSAGE_KEYS = positional_keys("type", "payload");
constexpr auto ENTRY_KEYS = positional_keys("type", "timestamp", "time", "model", "usage", "usageScope", "message");

std::uint64_t count(const std::optional<std::uint64_t>& n) { return n.value_or(0); }

Tokens counts(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read, std::uint64_t cache_write) {
  Tokens t;
  t.input = input;
  t.output = output;
  t.cache_read = cache_read;
  t.cache_write = cache_write;
  return t;
}

LineFacts status_update(const Entry& e) {
  LineFacts facts;
  if (!e.message || !e.message->type.is("StatusUpdate")) return facts;
  facts.time = seconds_or_ms(e.timestamp.value);
  facts.model = std::string(DEFAULT_MODEL);
  if (!e.message->payload) return facts;
  const Payload& payload = *e.message->payload;
  std::optional<std::string> key;
  if (payload.message_id)
    if (auto id = id_of(*payload.message_id)) key = "k|" + std::string(*id);
  if (!payload.token_usage) return facts;
  const CliUsage& u = *payload.token_usage;
  const Tokens t = counts(count(u.input_other), count(u.output), count(u.input_cache_read),
                          count(u.input_cache_creation));
  if (t.is_zero()) return facts;
  facts.usages.push_back(Usage{facts.model, std::move(key), std::nullopt, t});
  return facts;
}

LineFacts usage_record(const Entry& e, const Session& session) {
  LineFacts facts;
  if (!e.usage_scope.is("turn")) return facts;
  std::optional<std::string_view> model = e.model ? model_of(*e.model) : std::nullopt;
  if (!model && session.model) model = *session.model;
  facts.model = std::string(model.value_or(DEFAULT_MODEL));
  facts.time = seconds_or_ms(e.time.value);
  if (e.usage) {
    const CodeUsage& u = *e.usage;
    const Tokens t = counts(count(u.input_other), count(u.output), count(u.input_cache_read),
                            count(u.input_cache_creation));
    if (!t.is_zero()) facts.usages.push_back(Usage{facts.model, std::nullopt, std::nullopt, t});
  }
  return facts;
}

std::optional<LineFacts> read_parsed(Session& session, std::optional<ScanValue> v) {
  Entry e;
  if (!v || !read_field(*v, e)) return std::nullopt;
  if (!e.type.text) return status_update(e);
  if (e.type.is("llm.request")) {
    if (e.model)
      if (auto m = model_of(*e.model)) session.model = std::string(*m);
    return LineFacts{};
  }
  if (e.type.is("usage.record")) return usage_record(e, session);
  return LineFacts{};
}

}  // namespace

bool read_value(ScanValue v, CliUsage& out) {
  return read_record(v, CLI_USAGE_KEYS, out.input_other, out.output, out.input_cache_read, out.input_cache_creation);
}

bool read_value(ScanValue v, CodeUsage& out) {
  return read_record(v, CODE_USAGE_KEYS, out.input_other, out.output, out.input_cache_read,
                     out.input_cache_creation);
}

bool read_value(ScanValue v, Payload& out) { return read_record(v, PAYLOAD_KEYS, out.token_usage, out.message_id); }

bool read_value(ScanValue v, Message& out) { return read_record(v, MESSAGE_KEYS, out.type, out.payload); }

bool read_value(ScanValue v, Entry& out) {
  return read_record(v, ENTRY_KEYS, out.type, out.timestamp, out.time, out.model, out.usage, out.usage_scope,
                     out.message);
}

std::optional<std::string_view> model_of(std::string_view name) {
  constexpr std::string_view PREFIX = "kimi-code/";
  if (name.starts_with(PREFIX)) name.remove_prefix(PREFIX.size());
  if (name.starts_with("__")) return std::nullopt;
  return model_id(name);
}

std::optional<LineFacts> Session::read(std::string_view line) { return read_parsed(*this, line_parser().scan(line)); }
std::optional<LineFacts> Session::read(const std::string& line) {
  return read_parsed(*this, line_parser().scan(line));
}
std::optional<LineFacts> Session::read(PaddedLine line) {
  return read_parsed(*this, line_parser().scan(line));
}

}  // namespace tracker_core::agent_logs::kimi_cli
