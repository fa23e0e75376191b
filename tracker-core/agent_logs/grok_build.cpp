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
  // A map: ascending names, the last of equal names kept. A turn mostly
  // names one model, which is a map as it stands.
  if (out.items.size() < 2) return true;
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

// ---- A line read member by member ----
//
// What the records above give a line's facts, read as read_record reads
// them (the same keys, aliases, duplicates, types and nulls) but straight
// into these few fields, without building the nested records: a known key
// is recognised as written, and only a key written with an escape is
// decoded to compare it. A record written as an array of its values is
// left to the records.

enum class Walk : std::uint8_t { Ok, Fails, AsRecords };

Walk ok_if(bool read) { return read ? Walk::Ok : Walk::Fails; }

// Hands each member of the object whose key the table knows to on_member
// with its slot; a slot given twice fails the record. A key as written that
// is no name is compared decoded only when it holds an escape: a name is
// ASCII, and repairing bytes from 0x80 up never makes ASCII.
template <std::size_t N, class OnMember>
Walk each_known(ScanValue object, const Keys<N>& table, const OnMember& on_member) {
  std::uint64_t seen = 0;
  const auto members = object.members();
  for (auto it = members.begin(); it != members.end(); ++it) {
    const std::string_view raw = it.raw_key();
    int slot = table.slot_of(raw);
    if (slot < 0 && raw.find('\\') != std::string_view::npos) slot = table.slot_of((*it).key);
    if (slot < 0) continue;
    const std::uint64_t bit = std::uint64_t{1} << slot;
    if (seen & bit) return Walk::Fails;
    seen |= bit;
    if (const Walk w = on_member(slot, it.value()); w != Walk::Ok) return w;
  }
  return Walk::Ok;
}

// The same for a record that null leaves absent; present is set when it is
// an object.
template <std::size_t N, class OnMember>
Walk each_known_if_present(ScanValue v, bool& present, const Keys<N>& table, const OnMember& on_member) {
  switch (v.type()) {
    case ScanValue::Type::Object: present = true; return each_known(v, table, on_member);
    case ScanValue::Type::Null: return Walk::Ok;
    case ScanValue::Type::Array: return Walk::AsRecords;
    default: return Walk::Fails;
  }
}

struct MetaRead {
  bool present = false;
  Num agent_timestamp_ms;
  std::optional<std::string_view> event_id;
  std::optional<std::string_view> model_id;
};

struct UpdateRead {
  bool present = false;
  Kind session_update;
  std::optional<std::string_view> prompt_id;
  std::optional<GrokUsage> usage;
  MetaRead meta;
};

struct LineRead {
  Num timestamp;
  bool params = false;
  UpdateRead update;
  MetaRead meta;  // of the params
};

Walk read_meta(ScanValue v, MetaRead& out) {
  return each_known_if_present(v, out.present, META_KEYS, [&](int slot, ScanValue value) {
    switch (slot) {
      case 0: return ok_if(read_field(value, out.agent_timestamp_ms));
      case 1: return ok_if(read_field(value, out.event_id));
      default: return ok_if(read_field(value, out.model_id));
    }
  });
}

Walk read_update(ScanValue v, UpdateRead& out) {
  return each_known_if_present(v, out.present, UPDATE_KEYS, [&](int slot, ScanValue value) {
    switch (slot) {
      case 0: return ok_if(read_field(value, out.session_update));
      case 1: return ok_if(read_field(value, out.prompt_id));
      case 2: return ok_if(read_field(value, out.usage));
      default: return read_meta(value, out.meta);
    }
  });
}

Walk read_line(ScanValue v, LineRead& out) {
  // The line's record must be there.
  if (!v.is_object()) return v.is_array() ? Walk::AsRecords : Walk::Fails;
  return each_known(v, ENTRY_KEYS, [&](int slot, ScanValue value) {
    if (slot == 0) return ok_if(read_field(value, out.timestamp));
    return each_known_if_present(value, out.params, PARAMS_KEYS, [&](int inner, ScanValue field) {
      return inner == 0 ? read_update(field, out.update) : read_meta(field, out.meta);
    });
  });
}

MetaRead meta_of(const std::optional<Meta>& meta) {
  if (!meta) return {};
  return MetaRead{true, meta->agent_timestamp_ms, meta->event_id, meta->model_id};
}

// The line read through the records, for lines the walk leaves to them.
std::optional<LineRead> read_as_records(ScanValue v) {
  Entry e;
  if (!read_field(v, e)) return std::nullopt;
  LineRead line;
  line.timestamp = e.timestamp;
  if (!e.params) return line;
  line.params = true;
  line.meta = meta_of(e.params->meta);
  if (Update* update = e.params->update ? &*e.params->update : nullptr) {
    line.update = UpdateRead{true, update->session_update, update->prompt_id, std::move(update->usage),
                             meta_of(update->meta)};
  }
  return line;
}

std::optional<LineFacts> facts_of(Session& session, LineRead& line) {
  LineFacts facts;
  // The agent's own moment, when it gives one, before the line's.
  if (line.meta.present) facts.time = seconds_or_ms(line.meta.agent_timestamp_ms.value);
  if (!facts.time) facts.time = seconds_or_ms(line.timestamp.value);
  const UpdateRead& update = line.update;
  if (!line.params || !update.present) return facts;

  if (update.meta.present && update.meta.model_id)
    if (auto m = model_id(*update.meta.model_id)) {
      // Kept in the string the session already holds.
      if (session.model) session.model->assign(*m);
      else session.model.emplace(*m);
    }
  if (!update.session_update.is("turn_completed") || !update.usage) return facts;

  std::optional<std::string> base;
  if (auto prompt = update.prompt_id ? id_of(*update.prompt_id) : std::nullopt) {
    base = "g|p:" + std::string(*prompt);
  } else if (line.meta.present && line.meta.event_id) {
    if (auto event = id_of(*line.meta.event_id)) base = "g|e:" + std::string(*event);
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

std::optional<LineFacts> read_parsed(Session& session, std::optional<ScanValue> v) {
  if (!v) return std::nullopt;
  LineRead line;
  switch (read_line(*v, line)) {
    case Walk::Ok: return facts_of(session, line);
    case Walk::Fails: return std::nullopt;
    case Walk::AsRecords: break;
  }
  std::optional<LineRead> read = read_as_records(*v);
  if (!read) return std::nullopt;
  return facts_of(session, *read);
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
