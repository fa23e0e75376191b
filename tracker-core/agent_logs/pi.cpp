#include "tracker-core/agent_logs/pi.h"

#include <algorithm>

#include "tracker-core/checked.h"

namespace tracker_core::agent_logs::pi {

namespace {

constexpr auto USAGE_KEYS = positional_keys("input", "output", "cacheRead", "cacheWrite", "cacheWrite1h", "reasoning",
                                            "reasoningTokens", "totalTokens");
constexpr auto MESSAGE_KEYS = positional_keys("role", "model", "responseId", "timestamp", "usage");
constexpr auto ENTRY_KEYS = positional_keys("type", "id", "timestamp", "message", "model", "usage", "modelId");

std::uint64_t count(const std::optional<std::uint64_t>& n) { return n.value_or(0); }

std::optional<std::string> accepted(const std::optional<std::string_view>& name) {
  if (!name) return std::nullopt;
  return model_id(*name).transform([](std::string_view s) { return std::string(s); });
}

// Where the counts of an entry come from.
struct Source {
  const PiUsage* usage = nullptr;
  std::optional<std::string> model;
  std::optional<std::string_view> response_id;
};

}  // namespace

bool read_value(ScanValue v, PiUsage& out) {
  return read_record(v, USAGE_KEYS, out.input, out.output, out.cache_read, out.cache_write, out.cache_write_1h,
                     out.reasoning, out.reasoning_tokens, out.total_tokens);
}

bool read_value(ScanValue v, Message& out) {
  return read_record(v, MESSAGE_KEYS, out.role, out.model, out.response_id, out.timestamp, out.usage);
}

bool read_value(ScanValue v, Entry& out) {
  return read_record(v, ENTRY_KEYS, out.type, out.id, out.timestamp, out.message, out.model, out.usage, out.model_id);
}

Tokens counts_of(const PiUsage& u) {
  const std::uint64_t written_reasoning = u.reasoning ? *u.reasoning : count(u.reasoning_tokens);
  Tokens t;
  t.input = count(u.input);
  t.output = count(u.output);
  t.cache_read = count(u.cache_read);
  t.cache_write = count(u.cache_write);
  // The reasoning is outside the output when the parts add up to the total
  // with it. A sum past the 64-bit range adds up to no total.
  if (written_reasoning != 0 && u.total_tokens) {
    std::optional<std::uint64_t> sum = checked::add(t.input, t.output);
    for (std::uint64_t part : {t.cache_read, t.cache_write, written_reasoning})
      if (sum) sum = checked::add(*sum, part);
    if (sum == *u.total_tokens) t.output = checked::sat_add(t.output, written_reasoning);
  }
  t.cache_write_1h = u.cache_write_1h ? std::min(*u.cache_write_1h, t.cache_write) : 0;
  t.reasoning = std::min(written_reasoning, t.output);
  return t;
}

namespace {

std::optional<LineFacts> read_parsed(Session& session, std::optional<ScanValue> v) {
  Entry e;
  if (!v || !read_field(*v, e)) return std::nullopt;
  LineFacts facts;
  if (e.timestamp) facts.time = time_of(*e.timestamp);

  Source source;
  if (e.type.is("model_change")) {
    if (auto m = accepted(e.model_id)) session.model = std::move(m);
    return facts;
  } else if (e.type.is("message")) {
    if (!e.message) return facts;
    const Message& m = *e.message;
    const bool assistant = m.role.is("assistant");
    if (!assistant && !m.role.is("toolResult")) return facts;
    if (auto ms = seconds_or_ms(m.timestamp.value); ms && *ms >= MESSAGE_TIME_FROM_MS) facts.time = ms;
    source.model = accepted(m.model);
    if (!source.model && assistant) source.model = session.model;
    if (m.usage) source.usage = &*m.usage;
    source.response_id = m.response_id;
  } else if (e.type.is("usage")) {
    source.model = accepted(e.model);
    if (!source.model) source.model = session.model;
    if (e.usage) source.usage = &*e.usage;
  } else if (e.type.is("compaction") || e.type.is("branch_summary")) {
    source.model = accepted(e.model);
    if (e.usage) source.usage = &*e.usage;
  } else {
    return facts;
  }
  if (!source.usage) return facts;

  const Tokens t = counts_of(*source.usage);
  if (t.is_zero()) return facts;

  Usage usage;
  if (auto id = source.response_id ? id_of(*source.response_id) : std::nullopt) {
    usage.key = "p|r:" + std::string(*id);
  } else if (auto entry = e.id ? id_of(*e.id) : std::nullopt) {
    usage.key = "p|e:" + std::string(*entry) + "|" + std::to_string(facts.time.value_or(0)) + "|" +
                source.model.value_or("");
  }
  facts.model = source.model;
  usage.model = std::move(source.model);
  usage.tokens = t;
  facts.usages.push_back(std::move(usage));
  return facts;
}

}  // namespace

std::optional<LineFacts> Session::read(std::string_view line) { return read_parsed(*this, line_parser().scan(line)); }
std::optional<LineFacts> Session::read(const std::string& line) {
  return read_parsed(*this, line_parser().scan(line));
}
std::optional<LineFacts> Session::read(PaddedLine line) {
  return read_parsed(*this, line_parser().scan(line));
}

}  // namespace tracker_core::agent_logs::pi
