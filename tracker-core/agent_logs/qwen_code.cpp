#include "tracker-core/agent_logs/qwen_code.h"

#include <algorithm>

#include "tracker-core/checked.h"

namespace tracker_core::agent_logs::qwen_code {

namespace {

using checked::sat_add;

constexpr auto USAGE_METADATA_KEYS = keys("promptTokenCount", "candidatesTokenCount", "thoughtsTokenCount",
                                          "cachedContentTokenCount", "totalTokenCount");
constexpr auto OLD_TOKENS_KEYS = keys("input", "output", "cached", "thoughts", "tool");
constexpr auto ENTRY_KEYS =
    keys("type", "uuid", "sessionId", "id", "timestamp", "model", "usageMetadata", "tokens");

std::uint64_t count(const std::optional<std::uint64_t>& n) { return n.value_or(0); }

std::optional<Usage> current_usage(const Entry& e, const LineFacts& facts) {
  const UsageMetadata& u = *e.usage_metadata;
  const std::uint64_t p = count(u.prompt_tokens), c = count(u.candidates_tokens), r = count(u.thoughts_tokens),
                      k = count(u.cached_tokens), t = count(u.total_tokens);
  Usage usage;
  usage.tokens.input = k <= p ? p - k : p;
  // The reasoning is already inside the output when the total says so.
  const std::optional<std::uint64_t> p_plus_c = checked::add(p, c);
  if (r > 0 && t > 0 && p_plus_c == t) {
    usage.tokens.output = c;
    usage.tokens.reasoning = std::min(r, c);
  } else {
    usage.tokens.output = sat_add(c, r);
    usage.tokens.reasoning = r;
  }
  usage.tokens.cache_read = k;

  if (auto uuid = e.uuid ? id_of(*e.uuid) : std::nullopt) {
    usage.key = "q|" + std::string(*uuid);
  } else if (auto session = e.session_id ? id_of(*e.session_id) : std::nullopt) {
    usage.key = "q|" + std::string(*session) + "|" + std::to_string(facts.time.value_or(0)) + "|" +
                facts.model.value_or("");
  }
  return usage;
}

std::optional<Usage> older_usage(const Entry& e) {
  const OldTokens& t = *e.tokens;
  const std::uint64_t input = count(t.input), cached = count(t.cached), thoughts = count(t.thoughts);
  Usage usage;
  usage.tokens.input = sat_add(t.input && input >= cached ? input - cached : 0, count(t.tool));
  usage.tokens.output = sat_add(count(t.output), thoughts);
  usage.tokens.reasoning = thoughts;
  usage.tokens.cache_read = cached;
  if (auto id = e.id ? id_of(*e.id) : std::nullopt) usage.key = "ql|" + std::string(*id);
  return usage;
}

std::optional<LineFacts> read_parsed(std::optional<ScanValue> v) {
  Entry e;
  if (!v || !read_field(*v, e)) return std::nullopt;
  LineFacts facts;
  if (e.timestamp) facts.time = time_of(*e.timestamp);
  if (e.model)
    if (auto m = model_id(*e.model)) facts.model = std::string(*m);

  std::optional<Usage> usage;
  if (e.type.is("assistant") && e.usage_metadata) usage = current_usage(e, facts);
  else if (e.type.is("gemini") && e.tokens) usage = older_usage(e);
  if (usage) {
    const Tokens& t = usage->tokens;
    if (t.input == 0 && t.output == 0 && t.cache_read == 0 && t.reasoning == 0) return facts;
    usage->model = facts.model;
    facts.usages.push_back(std::move(*usage));
  }
  return facts;
}

}  // namespace

bool read_value(ScanValue v, UsageMetadata& out) {
  return read_record(v, USAGE_METADATA_KEYS, out.prompt_tokens, out.candidates_tokens, out.thoughts_tokens,
                     out.cached_tokens, out.total_tokens);
}

bool read_value(ScanValue v, OldTokens& out) {
  return read_record(v, OLD_TOKENS_KEYS, out.input, out.output, out.cached, out.thoughts, out.tool);
}

bool read_value(ScanValue v, Entry& out) {
  return read_record(v, ENTRY_KEYS, out.type, out.uuid, out.session_id, out.id, out.timestamp, out.model,
                     out.usage_metadata, out.tokens);
}

std::optional<LineFacts> read(std::string_view line) { return read_parsed(line_parser().scan(line)); }
std::optional<LineFacts> read(const std::string& line) { return read_parsed(line_parser().scan(line)); }
std::optional<LineFacts> read(PaddedLine line) { return read_parsed(line_parser().scan(line)); }

}  // namespace tracker_core::agent_logs::qwen_code
