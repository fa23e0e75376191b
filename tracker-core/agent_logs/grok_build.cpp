#include "tracker-core/agent_logs/grok_build.h"

#include <algorithm>

#include "tracker-core/checked.h"

namespace tracker_core::agent_logs::grok_build {

namespace {

// The model map; read only through GrokUsage.
struct ModelUses {
  std::vector<ModelUse> items;
};

constexpr auto USAGE_KEYS = positional_keys("inputTokens", "outputTokens", "totalTokens", "cachedReadTokens",
                                            "cacheCreationTokens", "reasoningTokens", "modelUsage");
constexpr auto META_KEYS = positional_keys("agentTimestampMs", "eventId", "modelId");
constexpr auto UPDATE_KEYS =
    positional_keys("sessionUpdate", alias("prompt_id", "promptId"), "usage", "_meta");
constexpr auto PARAMS_KEYS = positional_keys("update", "_meta");
constexpr auto ENTRY_KEYS = positional_keys("timestamp", "params");

// How deep model maps nest while one line is read.
thread_local int model_usage_depth = 0;

bool read_value(ScanValue v, ModelUses& out) {
  out.items.clear();
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  if (model_usage_depth >= MAX_MODEL_USAGE_DEPTH) return false;
  ++model_usage_depth;
  bool ok = true;
  for (const auto member : v.members()) {
    ModelUse use;
    use.model = member.key;
    if (!read_field(member.value, use.usage)) {
      ok = false;
      break;
    }
    out.items.push_back(std::move(use));
  }
  --model_usage_depth;
  if (!ok) return false;
  // A map: ascending names, the last of equal names kept.
  std::stable_sort(out.items.begin(), out.items.end(),
                   [](const ModelUse& a, const ModelUse& b) { return a.model < b.model; });
  std::vector<ModelUse> unique;
  unique.reserve(out.items.size());
  for (ModelUse& use : out.items) {
    if (!unique.empty() && unique.back().model == use.model) unique.back() = std::move(use);
    else unique.push_back(std::move(use));
  }
  out.items = std::move(unique);
  return true;
}

std::uint64_t count(const std::optional<std::uint64_t>& n) { return n.value_or(0); }

std::optional<LineFacts> read_parsed(Session& session, std::optional<ScanValue> v) {
  Entry e;
  if (!v || !read_field(*v, e)) return std::nullopt;
  LineFacts facts;
  facts.time = seconds_or_ms(e.timestamp.value);
  if (e.params && e.params->meta)
    if (auto ms = seconds_or_ms(e.params->meta->agent_timestamp_ms.value)) facts.time = ms;
  if (!e.params || !e.params->update) return facts;
  const Update& update = *e.params->update;

  if (update.meta && update.meta->model_id)
    if (auto m = model_id(*update.meta->model_id)) session.model = std::string(*m);
  if (!update.session_update.is("turn_completed") || !update.usage) return facts;

  std::optional<std::string> base;
  if (auto prompt = update.prompt_id ? id_of(*update.prompt_id) : std::nullopt) {
    base = "g|p:" + std::string(*prompt);
  } else if (e.params->meta && e.params->meta->event_id) {
    if (auto event = id_of(*e.params->meta->event_id)) base = "g|e:" + std::string(*event);
  }

  const auto add = [&](std::optional<std::string> model, const GrokUsage& counts) {
    const Tokens t = counts_of(counts);
    if (t.is_zero()) return;
    Usage usage;
    if (base) usage.key = *base + "|" + model.value_or("");
    usage.model = std::move(model);
    usage.tokens = t;
    facts.usages.push_back(std::move(usage));
  };
  const GrokUsage& usage = *update.usage;
  if (usage.model_usage.empty()) {
    add(session.model, usage);
  } else {
    for (const ModelUse& use : usage.model_usage)
      add(model_id(use.model).transform([](std::string_view s) { return std::string(s); }), use.usage);
  }
  return facts;
}

}  // namespace

bool read_value(ScanValue v, GrokUsage& out) {
  ModelUses models;
  if (!read_record(v, USAGE_KEYS, out.input_tokens, out.output_tokens, out.total_tokens, out.cached_read_tokens,
                   out.cache_creation_tokens, out.reasoning_tokens, models))
    return false;
  out.model_usage = std::move(models.items);
  return true;
}

bool read_value(ScanValue v, Meta& out) {
  return read_record(v, META_KEYS, out.agent_timestamp_ms, out.event_id, out.model_id);
}

bool read_value(ScanValue v, Update& out) {
  return read_record(v, UPDATE_KEYS, out.session_update, out.prompt_id, out.usage, out.meta);
}

bool read_value(ScanValue v, Params& out) { return read_record(v, PARAMS_KEYS, out.update, out.meta); }

bool read_value(ScanValue v, Entry& out) { return read_record(v, ENTRY_KEYS, out.timestamp, out.params); }

Tokens counts_of(const GrokUsage& u) {
  const std::uint64_t in = count(u.input_tokens), out = count(u.output_tokens), cached = count(u.cached_read_tokens),
                      created = count(u.cache_creation_tokens);
  Tokens t;
  t.input = in;
  // Input includes the cached tokens when the total is input plus output. A
  // sum past the 64-bit range matches no total and no input.
  if (!u.total_tokens || checked::add(in, out) == *u.total_tokens) {
    const std::optional<std::uint64_t> both = checked::add(cached, created);
    if (both && in >= *both) t.input = in - *both;
    else if (in >= cached) t.input = in - cached;
    else t.input = 0;
  }
  t.output = out;
  t.cache_read = cached;
  t.cache_write = created;
  t.reasoning = u.reasoning_tokens ? std::min(*u.reasoning_tokens, out) : 0;
  return t;
}

std::optional<LineFacts> Session::read(std::string_view line) { return read_parsed(*this, line_parser().scan(line)); }
std::optional<LineFacts> Session::read(const std::string& line) {
  return read_parsed(*this, line_parser().scan(line));
}
std::optional<LineFacts> Session::read(PaddedLine line) {
  return read_parsed(*this, line_parser().scan(line));
}

}  // namespace tracker_core::agent_logs::grok_build
