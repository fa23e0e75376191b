#include "tracker-core/agent_logs/codex.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <utility>

#include "tracker-core/checked.h"
#include "tracker-core/log.h"

namespace tracker_core::agent_logs::codex {

using checked::sat_add;
using checked::sat_sub;

namespace {

constexpr std::string_view LOG_TARGET = "tracker_core::agent_logs::codex";
// Without its parent's rollout, a copy written anew shows its end only by a
// pause: Codex writes it in one burst, each line a moment after the one
// before, and the child's own lines wait at least for a model or a person.
constexpr std::int64_t COPY_PAUSE_MS = 1000;
// Codex writes a copy in one go: even a writer that stalls is done within
// this long, and past it a child's lines are its own.
constexpr std::int64_t COPY_WRITTEN_WITHIN_MS = 60'000;
// Each rollout has a writer of its own: a parent's line may reach its file a
// moment after a child was made with it in its copy.
constexpr std::int64_t PARENT_LINE_LATE_MS = 1000;
// The eleven counts a usage object may carry, before normalising.
struct RawTokens {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> cached_input_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<std::uint64_t> cached_tokens;
  std::optional<std::uint64_t> cache_write_input_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<std::uint64_t> reasoning_output_tokens;
  std::optional<std::uint64_t> reasoning_tokens;
};

constexpr auto RAW_TOKENS = positional_keys(
    "input_tokens", "prompt_tokens", "cached_input_tokens", "cache_read_input_tokens", "cached_tokens",
    "cache_write_input_tokens", "cache_creation_input_tokens", "output_tokens", "completion_tokens",
    "reasoning_output_tokens", "reasoning_tokens");
constexpr auto INFO = positional_keys("total_token_usage", "last_token_usage", "model");
constexpr auto METADATA = positional_keys("model");
constexpr auto RATE_WINDOW = positional_keys("used_percent");
constexpr auto RATE_LIMITS = positional_keys("primary", "secondary");
constexpr auto THREAD_SETTINGS = positional_keys("service_tier");
constexpr auto PAYLOAD = positional_keys("type", "model", "model_name", "metadata", "info", "rate_limits",
                                         "forked_from_id", "source", "thread_settings", "response_id", "usage",
                                         "thread_token_usage", "compaction_response_id", "message", "id");
constexpr auto ENTRY = positional_keys("type", "timestamp", "payload");
constexpr auto LINEAGE = keys("parent_thread_id", "subagent_history_start_ordinal", "history_base",
                              "forked_from_ordinal_exclusive");

CodexTokens normalised(const RawTokens& r) {
  CodexTokens c;
  c.input = r.input_tokens ? *r.input_tokens : r.prompt_tokens.value_or(0);
  for (const auto& cached : {r.cached_input_tokens, r.cache_read_input_tokens, r.cached_tokens})
    if (cached) c.cached = std::max(c.cached, *cached);
  c.cached = std::min(c.cached, c.input);
  const auto write = r.cache_write_input_tokens ? r.cache_write_input_tokens : r.cache_creation_input_tokens;
  c.cache_write = std::min(write.value_or(0), c.input - c.cached);
  c.output = r.output_tokens ? *r.output_tokens : r.completion_tokens.value_or(0);
  const auto reasoning = r.reasoning_output_tokens ? r.reasoning_output_tokens : r.reasoning_tokens;
  c.reasoning = std::min(reasoning.value_or(0), c.output);
  return c;
}

CodexTokens minus(const CodexTokens& a, const CodexTokens& b) {
  return CodexTokens{sat_sub(a.input, b.input), sat_sub(a.cached, b.cached), sat_sub(a.cache_write, b.cache_write),
                     sat_sub(a.output, b.output), sat_sub(a.reasoning, b.reasoning)};
}

void append_number(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void append_tokens(std::string& out, const CodexTokens& c) {
  append_number(out, c.input);
  out += '.';
  append_number(out, c.cached);
  out += '.';
  append_number(out, c.cache_write);
  out += '.';
  append_number(out, c.output);
  out += '.';
  append_number(out, c.reasoning);
}

// The running-total key of a total and the last turn's usage: it changes
// whenever the total does, so each new total is counted once. The session
// the totals are of heads it, so that two rollouts that reach the same
// totals both count.
std::string total_key(std::optional<std::string_view> session, const CodexTokens& total,
                      const std::optional<CodexTokens>& last) {
  // Room for the session and ten counts as most are written.
  std::string key;
  key.reserve((session ? session->size() + 1 : 0) + 72);
  if (session) {
    key += *session;
    key += '/';
  }
  append_tokens(key, total);
  key += '/';
  append_tokens(key, last.value_or(CodexTokens{}));
  return key;
}

// The same without the session, hashed: what a child's copied total and
// its parent's own have in common.
std::uint64_t totals_hash(const CodexTokens& total, const std::optional<CodexTokens>& last) {
  return std::hash<std::string>{}(total_key(std::nullopt, total, last));
}

// The first member of an object under the key, as simdjson's lookup finds
// it.
template <LineValue V>
std::optional<V> first_member(V object, std::string_view key) {
  for (const auto member : members_of(object))
    if (member.key == key) return member.value;
  return std::nullopt;
}

// The parent thread a "source" names at subagent.thread_spawn.parent_thread_id
// (a non-empty text).
std::optional<std::string_view> parent_thread(const AnyValue& source) {
  if (!source.value) return std::nullopt;
  std::optional<ScanValue> v = *source.value;
  for (const char* step : {"subagent", "thread_spawn", "parent_thread_id"}) {
    if (!v->is_object()) return std::nullopt;
    v = first_member(*v, step);
    if (!v) return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  const std::string_view text = v->text();
  if (text.empty()) return std::nullopt;
  return text;
}

// A non-empty text.
std::optional<std::string_view> text_of(const AnyValue& v) {
  if (!v.value || !v.value->is_string()) return std::nullopt;
  const std::string_view text = v.value->text();
  if (text.empty()) return std::nullopt;
  return text;
}

// A session id given as a text id_of accepts.
std::optional<std::string_view> session_id(const AnyValue& id) {
  const auto text = text_of(id);
  return text ? id_of(*text) : std::nullopt;
}

// A member of an entry written as an object (an entry written as an array
// has none beyond its three).
std::optional<ScanValue> member_of(ScanValue entry, std::string_view key) {
  if (!entry.is_object()) return std::nullopt;
  return first_member(entry, key);
}

// A whole number from 0 to 2^64 - 1.
std::optional<std::uint64_t> whole_number(const AnyValue& v) {
  if (!v.value || !v.value->is_number()) return std::nullopt;
  const ScanValue::Number n = v.value->number();
  if (n.kind == ScanValue::Number::Kind::Unsigned) return n.u;
  if (n.kind == ScanValue::Number::Kind::Signed && n.i >= 0) return static_cast<std::uint64_t>(n.i);
  return std::nullopt;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

double used_percent(const std::optional<RateWindow>& w) { return w ? w->used_percent : 0.0; }

Usage compaction_usage(std::string_view r, const Pending& p) {
  std::string key;
  key.reserve(r.size() + 2);
  key += "r/";
  key += r;
  return usage_of(p.usage, p.model, std::move(key));
}

}  // namespace

// ---- Records ----

std::uint64_t CodexTokens::input_output() const { return sat_add(input, output); }

Usage usage_of(const CodexTokens& c, std::optional<std::string> model, std::optional<std::string> key) {
  Usage u;
  u.model = std::move(model);
  u.key = std::move(key);
  u.tokens.input = sat_sub(sat_sub(c.input, c.cached), c.cache_write);
  u.tokens.output = c.output;
  u.tokens.cache_read = c.cached;
  u.tokens.cache_write = c.cache_write;
  u.tokens.reasoning = c.reasoning;
  return u;
}

namespace {
template <LineValue V>
bool read_tokens(V v, CodexTokens& out) {
  RawTokens r;
  if (!read_record(v, RAW_TOKENS, r.input_tokens, r.prompt_tokens, r.cached_input_tokens, r.cache_read_input_tokens,
                   r.cached_tokens, r.cache_write_input_tokens, r.cache_creation_input_tokens, r.output_tokens,
                   r.completion_tokens, r.reasoning_output_tokens, r.reasoning_tokens))
    return false;
  out = normalised(r);
  return true;
}
}  // namespace

bool read_value(ScanValue v, CodexTokens& out) { return read_tokens(v, out); }
bool read_value(Value v, CodexTokens& out) { return read_tokens(v, out); }

bool read_value(ScanValue v, Info& out) { return read_record(v, INFO, out.total, out.last, out.model); }
bool read_value(ScanValue v, Metadata& out) { return read_record(v, METADATA, out.model); }
bool read_value(ScanValue v, RateWindow& out) { return read_record(v, RATE_WINDOW, out.used_percent); }
bool read_value(ScanValue v, RateLimits& out) { return read_record(v, RATE_LIMITS, out.primary, out.secondary); }
bool read_value(ScanValue v, ThreadSettings& out) { return read_record(v, THREAD_SETTINGS, out.service_tier); }

bool read_value(ScanValue v, AnyValue& out) {
  if (v.is_null()) out.value.reset();
  else out.value = v;
  return true;
}

bool read_value(ScanValue v, Payload& p) {
  return read_record(v, PAYLOAD, p.type, p.model, p.model_name, p.metadata, p.info, p.rate_limits, p.forked_from_id,
                     p.source, p.thread_settings, p.response_id, p.usage, p.thread_token_usage,
                     p.compaction_response_id, p.message, p.id);
}

bool read_value(ScanValue v, Entry& e) { return read_record(v, ENTRY, e.type, e.timestamp, e.payload); }

bool read_value(ScanValue v, Lineage& l) {
  return read_record(v, LINEAGE, l.parent_thread_id, l.subagent_history_start_ordinal, l.history_base,
                     l.forked_from_ordinal_exclusive);
}

// ---- What lines hold ----

namespace {

std::string_view text_of_value(Value v) { return v.get_string().value_unsafe(); }
std::string_view text_of_value(ScanValue v) { return v.text(); }

// A line's type and payload: of an object the last "type" text and the last
// "payload", of an array its first item (a text) and its third.
template <LineValue V>
std::optional<std::pair<std::string_view, V>> type_and_payload(V line) {
  std::optional<std::string_view> type;
  std::optional<V> payload;
  if (line.is_object()) {
    for (const auto member : members_of(line)) {
      if (member.key == "type" && member.value.is_string()) type = text_of_value(member.value);
      else if (member.key == "payload") payload = member.value;
    }
  } else if (line.is_array()) {
    std::size_t i = 0;
    for (const V item : items_of(line)) {
      if (i == 0 && item.is_string()) type = text_of_value(item);
      else if (i == 2) payload = item;
      ++i;
    }
  }
  if (!type || !payload) return std::nullopt;
  return std::pair{*type, *payload};
}

std::uint64_t content_hash(std::string_view type, std::string_view minified_payload) {
  std::string text(type);
  text += '\n';
  text += minified_payload;
  return std::hash<std::string_view>{}(text);
}

}  // namespace

std::optional<std::uint64_t> content_of(Value line) {
  const auto found = type_and_payload(line);
  if (!found) return std::nullopt;
  return content_hash(found->first, simdjson::minify(found->second));
}

std::optional<std::uint64_t> content_of(ScanValue line, simdjson::dom::parser& parser) {
  const auto found = type_and_payload(line);
  if (!found) return std::nullopt;
  // The payload is parsed as written, alone, so that it is written out just
  // as a parse of the whole line writes it. Only copies pay for it.
  const std::string_view raw = found->second.raw();
  const auto payload = parser.parse(raw.data(), raw.size(), true);
  if (!payload.error()) return content_hash(found->first, simdjson::minify(payload.value_unsafe()));
  // A number too large for the parser, which a line may hold where no reader
  // looks: the payload's text without its white space, which both a parent's
  // line and its copy come to alike.
  std::string bare(raw.size(), '\0');
  std::size_t size = 0;
  if (simdjson::minify(raw.data(), raw.size(), bare.data(), size) != simdjson::SUCCESS) return std::nullopt;
  bare.resize(size);
  return content_hash(found->first, bare);
}

namespace {

// A line's moment: of an object its "timestamp" text, of an array its
// second item.
template <LineValue V>
std::optional<std::int64_t> moment_of(V line) {
  std::optional<V> stamp;
  if (line.is_object()) {
    for (const auto member : members_of(line))
      if (member.key == "timestamp") stamp = member.value;
  } else if (line.is_array()) {
    std::size_t i = 0;
    for (const V item : items_of(line))
      if (i++ == 1) stamp = item;
  }
  if (!stamp || !stamp->is_string()) return std::nullopt;
  return time_of(text_of_value(*stamp));
}

// What Codex tells an agent it spawned with a copy of its own history, as
// the output of the call that spawned it: the last line of the copy.
constexpr std::string_view SPAWNED_WITH_HISTORY = "You are the newly spawned agent.";

template <LineValue V>
std::optional<std::string_view> text_member(V object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const std::optional<V> v = first_member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return text_of_value(*v);
}

// Whether a call's output tells the agent its history was forked: the
// output as a text, or the text of its first content item.
template <LineValue V>
bool tells_forked_history(V payload) {
  if (!payload.is_object()) return false;
  const std::optional<V> output = first_member(payload, "output");
  if (!output) return false;
  if (output->is_string()) return text_of_value(*output).starts_with(SPAWNED_WITH_HISTORY);
  if (output->is_object())
    if (const auto content = text_member(*output, "content")) return content->starts_with(SPAWNED_WITH_HISTORY);
  if (output->is_array())
    for (const V item : items_of(*output)) {
      const auto text = text_member(item, "text");
      return text && text->starts_with(SPAWNED_WITH_HISTORY);  // the first item alone
    }
  return false;
}

template <LineValue V>
LineRole role_of(std::string_view type, V payload) {
  LineRole role;
  if (type == "turn_context") {
    role.begins_turn = true;
    role.opens = LineRole::CONTEXT;
  } else if (type == "session_meta") {
    role.begins_turn = true;
  } else if (type == "fork_reference") {
    role.ends_copy = true;
  } else if (type == "compacted") {
    role.compacts = true;
  } else if (type == "event_msg" || type == "response_item") {
    const std::optional<std::string_view> kind = text_member(payload, "type");
    if (!kind) return role;
    if (type == "event_msg") {
      if (*kind == "task_started" || *kind == "turn_started") {
        role.begins_turn = true;
        role.opens = LineRole::START;
      } else if (*kind == "user_message" || *kind == "thread_settings_applied") {
        role.begins_turn = true;
      } else if (*kind == "task_complete" || *kind == "turn_complete" || *kind == "turn_aborted") {
        role.ends_turn = true;
      }
    } else if (*kind == "message") {
      const std::optional<std::string_view> who = text_member(payload, "role");
      role.begins_turn = who && (*who == "user" || *who == "developer");
    } else if (*kind == "function_call_output") {
      role.ends_copy = tells_forked_history(payload);
    }
  }
  return role;
}

// The hashed totals of a "token_count" event that has a total.
template <LineValue V>
std::optional<std::uint64_t> totals_of(std::string_view type, V payload) {
  if (type != "event_msg" || text_member(payload, "type") != "token_count") return std::nullopt;
  const std::optional<V> info = first_member(payload, "info");
  if (!info || !info->is_object()) return std::nullopt;
  CodexTokens total;
  const std::optional<V> t = first_member(*info, "total_token_usage");
  if (!t || t->is_null() || !read_value(*t, total) || total.is_zero()) return std::nullopt;
  std::optional<CodexTokens> last;
  if (const std::optional<V> l = first_member(*info, "last_token_usage"); l && !l->is_null()) {
    last.emplace();
    if (!read_value(*l, *last)) return std::nullopt;
  }
  return totals_hash(total, last);
}

}  // namespace

std::optional<History> history_of_file(const std::filesystem::path& path, std::optional<std::int64_t> until,
                                       std::uint64_t max_bytes) {
  // A tail and a parser of their own: the caller may be reading a line of
  // the watcher's tail with the thread's parser.
  files::Tail tail;
  LineParser parser;
  History out;
  // The lines up to the last one written by `until` (and those without a
  // moment right after it): what a copy made then can hold. Lines written
  // later are left out whatever they hold; the last line by `until`, not the
  // first after it, so that a clock stepped back leaves out none before.
  std::size_t kept = 0;
  std::size_t kept_totals = 0;
  // For the few lines the parser refuses and the scan takes.
  simdjson::dom::parser payloads;
  const auto take = [&]<LineValue V>(V v) {
    std::optional<std::uint64_t> content;
    if constexpr (std::same_as<V, ScanValue>) content = content_of(v, payloads);
    else content = content_of(v);
    if (!content) return;
    const std::optional<std::int64_t> t = moment_of(v);
    const auto found = type_and_payload(v);
    out.lines.push_back(History::Line{*content, t, found && role_of(found->first, found->second).begins_turn});
    if (found)
      if (const auto totals = totals_of(found->first, found->second)) out.totals.push_back(*totals);
    if (!until) return;
    if (t ? *t <= *until : kept == out.lines.size() - 1) {
      kept = out.lines.size();
      kept_totals = out.totals.size();
    }
  };
  std::uint64_t read = 0;
  while (true) {
    const auto done = tail.read_new_lines(path, std::nullopt, [&](PaddedLine line) {
      if (const auto v = parser.parse(line)) take(*v);
      else if (const auto scanned = parser.scan(line)) take(*scanned);
    });
    if (!done) return std::nullopt;
    const std::uint64_t position = tail.find(path)->position;
    if (position == read) {
      if (until) {
        out.lines.resize(kept);
        out.totals.resize(kept_totals);
      }
      return out;
    }
    if (position > max_bytes) {
      log::warn(LOG_TARGET, "Codex rollout " + files::text_of(path) +
                                " is too big to compare a copy of its history with; the copy is read without it");
      return std::nullopt;
    }
    read = position;
  }
}

std::optional<std::string_view> session_of_rollout(std::string_view name) {
  // "rollout-" and the moment "YYYY-MM-DDThh-mm-ss" before the id.
  constexpr std::size_t ID_FROM = 8 + 19 + 1;
  if (!name.starts_with("rollout-") || !name.ends_with(".jsonl") || name.size() <= ID_FROM + 6 ||
      name[ID_FROM - 1] != '-')
    return std::nullopt;
  return id_of(name.substr(ID_FROM, name.size() - 6 - ID_FROM));
}

bool rollout_of(const std::filesystem::path& path, std::string_view session_id) {
  const std::string file = path.filename().native();
  std::string_view name = file;
  if (session_id.empty() || !name.ends_with(".jsonl")) return false;
  name.remove_suffix(6);
  return name.size() > session_id.size() && name.ends_with(session_id) &&
         name[name.size() - session_id.size() - 1] == '-';
}

// ---- Turns ----

bool Turns::next(const LineRole& role) {
  bool begins = false;
  if (role.begins_turn) {
    const bool restated = after_compaction && role.opens == LineRole::CONTEXT;
    if (!restated && (!open || has_body || (role.opens & opened) != 0)) {
      begins = true;
      open = true;
      has_body = false;
      opened = 0;
    }
    if (!restated) opened |= role.opens;
  } else if (role.ends_turn) {
    open = false;
  } else {
    has_body = true;
  }
  after_compaction = role.compacts;
  return begins;
}

bool Turns::opens_inside(const LineRole& role) const {
  return role.opens_turn() && open && has_body && !(after_compaction && role.opens == LineRole::CONTEXT);
}

// ---- Compactions ----

std::optional<Usage> Compactions::record(std::string_view r, Pending p) {
  if (counted_.contains(r)) return std::nullopt;
  if (p.usage.is_zero()) return std::nullopt;
  last_ = std::string(r);
  if (marked_.contains(*last_)) {
    counted_.insert(*last_);
    return compaction_usage(r, p);
  }
  pending_.try_emplace(*last_, std::move(p));
  return std::nullopt;
}

std::optional<Usage> Compactions::marked(std::string_view r) {
  if (!marked_.contains(r)) marked_.emplace(r);
  const auto kept = pending_.find(r);
  if (kept == pending_.end()) return std::nullopt;
  const Pending p = std::move(kept->second);
  pending_.erase(kept);
  if (!counted_.emplace(r).second) return std::nullopt;
  return compaction_usage(r, p);
}

void Compactions::settle(const CodexTokens& counts, const CodexTokens* total) {
  if (!last_) return;
  const auto kept = pending_.find(*last_);
  if (kept == pending_.end()) return;
  const Pending& p = kept->second;
  const bool same_usage = p.usage == counts;
  const bool same_total = total && p.thread_total && *p.thread_total == *total;
  if (!same_usage && !same_total) return;
  pending_.erase(kept);
  counted_.insert(*last_);
}

// ---- Session ----

std::optional<Counted> Session::count(const Info& info) {
  const auto& T = info.total;
  const auto& L = info.last;
  if (!T || T->is_zero()) {
    if (!L || L->is_zero()) return std::nullopt;
    compactions_.settle(*L, nullptr);
    return Counted{*L, std::nullopt};
  }

  if (total_) {
    const std::uint64_t before = total_->input_output();
    const std::uint64_t now = T->input_output();
    if (now < before) {
      // A small drop is noise of out-of-order events; so is a drop no larger
      // than about one turn's usage.
      const std::uint64_t d = before - now;
      if (checked::sat_mul<std::uint64_t>(d, 50) <= before) return std::nullopt;
      if (L) {
        const std::uint64_t turn = L->input_output();
        if (turn >= (std::uint64_t{1} << 63) || d <= 2 * turn) return std::nullopt;
      }
    }
  }

  const bool changed = !total_ || *total_ != *T;
  CodexTokens counts;
  if (L && changed) {
    counts = *L;
  } else if (changed && total_) {
    counts = minus(*T, *total_);
  } else {
    total_ = *T;
    return std::nullopt;
  }
  total_ = *T;
  if (counts.is_zero()) return std::nullopt;
  // Totals the copied session's rollout reached are copied ones, wherever
  // the copy was taken to end: the child's own go on past them.
  if (!source_totals_.empty() &&
      std::binary_search(source_totals_.begin(), source_totals_.end(), totals_hash(*T, L)))
    return std::nullopt;
  compactions_.settle(counts, &*T);
  return Counted{counts, total_key(key_session(), *T, L)};
}

std::optional<std::string_view> Session::key_session() const {
  if ((keyed_by_copy_ || part_ != Part::Own) && copy_of_) return *copy_of_;
  if (id_) return *id_;
  if (file_id_) return *file_id_;
  return std::nullopt;
}

void Session::name_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  file_id_ = owned(session_of_rollout(name));
}

void Session::set_model(std::optional<std::string> model) {
  model_ = std::move(model);
  reported_model_ = fast_model(model_, fast_);
}

void Session::set_fast(bool fast) {
  if (fast == fast_) return;
  fast_ = fast;
  reported_model_ = fast_model(model_, fast_);
}

namespace {

// Where a session's "session_meta" says its history comes from.
struct Origin {
  std::optional<std::string_view> parent;
  std::optional<std::uint64_t> own_from;  // the ordinal of its first own line
  bool refers = false;                    // its parent's history is referred to, not copied
  bool copies() const { return own_from || (parent && !refers); }
};

Origin origin_of(const Payload& p, ScanValue line) {
  Lineage lineage;
  if (const auto payload = member_of(line, "payload"))
    if (!read_field(*payload, lineage)) lineage = Lineage{};
  Origin o;
  if (p.forked_from_id && !p.forked_from_id->empty()) o.parent = p.forked_from_id;
  if (!o.parent) o.parent = parent_thread(p.source);
  if (!o.parent) o.parent = text_of(lineage.parent_thread_id);
  o.own_from = whole_number(lineage.subagent_history_start_ordinal);
  // A child whose history stays in its parent's file and is only referred
  // to holds no copy of it.
  o.refers = (lineage.history_base.value && lineage.history_base.value->is_object()) ||
             whole_number(lineage.forked_from_ordinal_exclusive);
  return o;
}

}  // namespace

// A child's opening may be a copy of its parent's history, whether or not
// the parent's "session_meta" heads the copy; another session's
// "session_meta" anywhere starts (or, for a parent that was itself a copying
// child, continues) a copy.
bool Session::session_meta(const Payload& p, std::optional<std::int64_t> t, ScanValue line) {
  const std::optional<std::string_view> id = session_id(p.id);
  if (begun_ && id && id != id_) {
    if (part_ == Part::Opening) {
      if (parent_id_ && *id != *parent_id_) warn_once("copies the history of a session other than its parent");
    } else if (part_ == Part::Own) {
      warn_once("holds another session's \"session_meta\" where no copied history was expected; what follows is "
                "read as a copy of that session's history");
      copy_of_ = std::string(*id);
      copy_until_.reset();
      source_state_ = Source::NotLooked;
      kept_moments_.reset();
      last_at_.reset();
      latest_at_.reset();
      first_at_.reset();
      turn_ = Turn::None;
    }
    part_ = Part::Copy;
    copied_any_ = true;
    // A copied session's history begins: no turn of it is open yet. A copied
    // child's copy of its own parent follows it.
    turns_ = Turns{};
    if (origin_of(p, line).copies()) ++copy_nested_;
    if (source()) {
      repeats_source(line, t, LineRole{.begins_turn = true});
    } else if (t) {
      // Its lines' moments go on from its own.
      if (!kept_moments_) {
        kept_moments_ = born_at_ && *t < sat_sub(*born_at_, COPY_PAUSE_MS);
        first_at_ = t;
      }
      last_at_ = t;
      latest_at_ = latest_at_ ? std::max(*latest_at_, *t) : *t;
      held_prompt_.reset();
      held_usages_.clear();
      turn_ = Turn::Held;
      turn_at_ = t;
    }
    return false;
  }
  if (begun_ && id) {
    // The session's own again: it goes on, and a copy, which only ever holds
    // other sessions' lines, has ended (as when the session is resumed).
    if (part_ == Part::Copy) {
      warn_once("holds its own \"session_meta\" inside a copied history; what follows counts");
      end_copy();
    } else if (part_ == Part::Opening && copied_any_) {
      end_copy();
    }
    return true;
  }
  if (begun_) warn_once("holds a further \"session_meta\" without an id; read as a new session");
  begin(p, line, id, t);
  return true;
}


void Session::begin(const Payload& p, ScanValue line, std::optional<std::string_view> id, std::optional<std::int64_t> t) {
  const Origin origin = origin_of(p, line);
  begun_ = true;
  id_ = owned(id);
  const std::optional<std::string_view> parent = origin.parent;
  parent_id_ = owned(parent ? id_of(*parent) : std::nullopt);
  born_at_ = t;
  own_from_ = origin.own_from;
  part_ = origin.copies() ? Part::Opening : Part::Own;
  copy_of_ = parent_id_;
  copy_until_ = t ? std::optional(sat_add(*t, PARENT_LINE_LATE_MS)) : std::nullopt;
  source_state_ = Source::NotLooked;
  source_ = History{};
  source_at_ = 0;
  source_totals_ = {};
  turns_ = Turns{};
  copy_ends_turns_ = false;
  copy_nested_ = 0;
  kept_moments_.reset();
  last_at_.reset();
  latest_at_.reset();
  first_at_.reset();
  turn_ = Turn::None;
  turn_at_.reset();
  held_prompt_.reset();
  held_usages_.clear();
  keyed_by_copy_ = false;
  copied_any_ = false;
  total_.reset();
  compactions_ = Compactions{};
  at_limit_ = false;
  set_fast(false);
}

Session::Place Session::place_of(std::optional<std::int64_t> t, ScanValue line, std::string_view type) {
  if (part_ == Part::Own) return Place::Own;
  // The child's own word on where its lines start, by each line's place.
  if (own_from_)
    if (const auto place = member_of(line, "ordinal"))
      if (const auto ordinal = whole_number(AnyValue{*place})) {
        if (*ordinal < *own_from_) {
          copied_any_ = true;
          return Place::Copied;
        }
        end_copy();
        return Place::Own;
      }
  LineRole role;
  if (const auto p = member_of(line, "payload")) role = role_of(type, *p);
  // What Codex writes at the end of a copy is the child's own, though no
  // progress of it.
  if (role.ends_copy) {
    end_copy();
    return Place::Quiet;
  }
  if (source()) {
    if (repeats_source(line, t, role)) {
      copied_any_ = true;
      return Place::Copied;
    }
    end_copy();
    return Place::Own;
  }
  // A child made by a call of its parent's copied the turn that made the
  // call, which is still open: a turn opened inside it is the child's own.
  if (copy_ends_turns_ && turns_.opens_inside(role)) {
    if (copy_nested_ == 0) {
      end_copy();
      return Place::Own;
    }
    // A copied child's own turn after its own copy: the copy goes on.
    --copy_nested_;
    turns_.open = false;
  }
  copy_ends_turns_ = copy_ends_turns_ || role.ends_turn;
  const Place place = by_moments(t, role);
  if (place == Place::Copied || place == Place::Held) copied_any_ = true;
  return place;
}

Session::Place Session::by_moments(std::optional<std::int64_t> t, const LineRole& role) {
  if (!kept_moments_) {
    log_once("copies the history of " + (copy_of_ ? "session " + *copy_of_ : std::string("a session it does not name")) +
             ", whose rollout is not found: where the copy ends is told by its lines' moments alone");
  }
  const bool new_turn = turns_.next(role);
  // A copied line may lack a moment: it goes with its turn.
  if (!t) {
    if (turn_ == Turn::Own) return Place::Own;
    if (turn_ == Turn::None) turn_ = Turn::Held;
    return kept_moments_.value_or(false) ? Place::Copied : Place::Held;
  }
  if (!kept_moments_) {
    // The copy kept its parent's moments when its first line is older than
    // the child; one written anew begins within a second of the child's
    // first line, whichever way a clock stepped.
    kept_moments_ = born_at_ && *t < sat_sub(*born_at_, COPY_PAUSE_MS);
    first_at_ = t;
  }
  const auto note = [&] {
    last_at_ = t;
    latest_at_ = latest_at_ ? std::max(*latest_at_, *t) : *t;
  };

  if (*kept_moments_) {
    // The parent's moments, all older than the child, in the parent's order
    // but for the parent's clock: the child's own lines are newer, or begin
    // a turn stamped well before the copy's latest line (the child's clock
    // stepped back; the parent's stepping back inside a turn is no end).
    if (*t >= *born_at_) {
      end_copy();
      return Place::Own;
    }
    if (new_turn && latest_at_ && *t < sat_sub(*latest_at_, COPY_PAUSE_MS)) {
      end_copy(true);
      return Place::Own;
    }
    if (new_turn) turn_ = Turn::Held;
    note();
    return Place::Copied;
  }

  // Written anew in one burst, turn by turn. Past the time any copy takes to
  // write, the lines are the child's own.
  const auto apart = [](std::int64_t a, std::int64_t b) { return a > b ? sat_sub(a, b) : sat_sub(b, a); };
  if (first_at_ && apart(*t, *first_at_) >= COPY_WRITTEN_WITHIN_MS) {
    const bool held = turn_ == Turn::Held && !new_turn;
    end_copy(true);
    return held ? Place::Released : Place::Own;
  }
  // The line follows the copy's clock: within a second of the line before,
  // or of the latest line when a clock went back and forth.
  bool near = false;
  if (last_at_) near = apart(*t, *last_at_) < COPY_PAUSE_MS || apart(*t, *latest_at_) < COPY_PAUSE_MS;
  else near = !born_at_ || apart(*t, *born_at_) < COPY_PAUSE_MS;
  note();
  if (new_turn || turn_ == Turn::None) {
    // What the turn before held was copied.
    held_prompt_.reset();
    held_usages_.clear();
    turn_at_ = t;
    // A turn begun a second or more after the line before is the child's
    // own; one begun at once may still be copied.
    turn_ = near ? Turn::Held : Turn::Own;
    return near ? Place::Held : Place::Own;
  }
  if (turn_ == Turn::Own) return Place::Own;
  // A copied turn is written at once; one that took a second or more waited
  // for a model (or for a writer that stalled, which moments cannot tell),
  // and is taken for the child's own from its start.
  if (near && apart(*t, *turn_at_) < COPY_PAUSE_MS) return Place::Held;
  turn_ = Turn::Own;
  return Place::Released;
}

void Session::end_copy(bool uncertain) {
  part_ = Part::Own;
  keyed_by_copy_ = keyed_by_copy_ || uncertain;
  source_.lines = {};
  source_state_ = Source::NotLooked;
  turn_ = Turn::None;
  payloads_ = simdjson::dom::parser{};  // frees what the copy's lines took
}

bool Session::source() {
  if (source_state_ == Source::NotLooked) {
    source_state_ = Source::Absent;
    if (find_ && copy_of_)
      if (const auto path = find_(*copy_of_))
        if (auto history = history_of_file(*path, copy_until_, max_history_bytes_)) {
          source_ = std::move(*history);
          source_at_ = 0;
          source_totals_ = source_.totals;
          std::sort(source_totals_.begin(), source_totals_.end());
          source_state_ = Source::Found;
        }
  }
  return source_state_ == Source::Found;
}

bool Session::repeats_source(ScanValue line, std::optional<std::int64_t> t, const LineRole& role) {
  const std::optional<std::uint64_t> content = content_of(line, payloads_);
  if (!content) return false;
  // A copy may leave out some of its parent's lines (a sub-agent's leaves
  // out the model's items), never reorder them.
  const auto from = source_.lines.begin() + static_cast<std::ptrdiff_t>(source_at_);
  const auto found = std::find_if(from, source_.lines.end(), [&](const History::Line& l) { return l.content == *content; });
  if (found == source_.lines.end()) return false;
  // Codex cuts a history before one of its turns (a fork from an earlier
  // turn) or where it stood: the child's own turn may repeat the turn the
  // parent went on with, but it is not part of the burst the copy was
  // written in, nor stamped as the parent's line (a copy that kept the
  // parent's moments).
  if (role.begins_turn && found->begins_turn && source_at_ > 0 && t && latest_at_ && found->at != t) {
    const std::int64_t since = *t > *last_at_ ? sat_sub(*t, *last_at_) : sat_sub(*last_at_, *t);
    const std::int64_t since_latest = *t > *latest_at_ ? sat_sub(*t, *latest_at_) : sat_sub(*latest_at_, *t);
    if (since >= COPY_PAUSE_MS && since_latest >= COPY_PAUSE_MS) return false;
  }
  source_at_ = static_cast<std::size_t>(found - source_.lines.begin()) + 1;
  if (t) {
    last_at_ = t;
    latest_at_ = latest_at_ ? std::max(*latest_at_, *t) : *t;
  }
  return true;
}

void Session::warn_once(std::string_view what) {
  log_once("has a shape the reader does not know: it " + std::string(what));
}

void Session::log_once(std::string_view what) {
  if (warned_) return;
  warned_ = true;
  std::string message = "Codex rollout";
  if (id_) message += " of session " + *id_;
  message += ' ';
  message += what;
  log::warn(LOG_TARGET, message);
}

void Session::token_count(const Payload& p, bool counts, LineFacts& facts) {
  if (p.rate_limits) {
    const double used =
        std::max({0.0, used_percent(p.rate_limits->primary), used_percent(p.rate_limits->secondary)});
    const bool full = used >= 100.0;
    // One hit each time the limit is reached, not one per reading at it.
    facts.limit = counts && !at_limit_ && full;
    at_limit_ = full;
  }
  if (!p.info) return;
  const std::optional<std::string_view> named = p.model ? p.model : p.info->model;
  std::optional<std::string_view> model = named ? model_id(*named) : std::nullopt;
  if (!model && model_) model = *model_;
  // The total is tracked through a copied history too, so that the session's
  // own turns count only what they add to their parent's total.
  auto counted = count(*p.info);
  if (counted && counts) facts.usages.push_back(usage_of(counted->counts, fast_model(model, fast_), std::move(counted->key)));
}

std::optional<LineFacts> Session::read(std::string_view line) { return read_entry(line_parser().scan(line)); }
std::optional<LineFacts> Session::read(const std::string& line) { return read_entry(line_parser().scan(line)); }
std::optional<LineFacts> Session::read(PaddedLine line) { return read_entry(line_parser().scan(line)); }

std::optional<LineFacts> Session::read_entry(std::optional<ScanValue> line) {
  Entry e;
  if (!line || !read_field(*line, e) || !e.type.text || !e.payload) return std::nullopt;
  const Payload& p = *e.payload;
  const std::optional<std::int64_t> t = e.timestamp ? time_of(*e.timestamp) : std::nullopt;
  const std::string_view type = *e.type.text;
  const bool is_meta = type == "session_meta";

  LineFacts facts;
  facts.time = t;
  facts.model = reported_model_;
  const Place place = is_meta ? (session_meta(p, t, *line) ? Place::Own : Place::Copied) : place_of(t, *line, type);
  const bool line_counts = place != Place::Copied && place != Place::Held;
  // A held line is read as the session's own, and what it gives is kept
  // aside until its turn is known.
  const bool held = place == Place::Held;

  if (is_meta) {
    facts.sign = Sign::Aside;
  } else if (type == "turn_context") {
    const std::optional<std::string_view> m =
        first_model_id(p.model, p.model_name, p.metadata ? p.metadata->model : std::nullopt);
    if (m) set_model(std::string(*m));
    facts.model = reported_model_;
    facts.sign = Sign::Aside;
  } else if (type == "token_usage_record") {
    const std::optional<std::string_view> r = p.response_id ? id_of(*p.response_id) : std::nullopt;
    if (line_counts && p.usage && r) {
      const std::optional<std::string_view> m = p.model ? model_id(*p.model) : std::nullopt;
      Pending kept{p.thread_token_usage, m ? std::optional<std::string>(*m) : reported_model_, *p.usage};
      if (auto u = compactions_.record(*r, std::move(kept))) facts.usages.push_back(std::move(*u));
    }
    facts.sign = Sign::Aside;
  } else if (type == "compacted") {
    const std::optional<std::string_view> r =
        p.compaction_response_id ? id_of(*p.compaction_response_id) : std::nullopt;
    if (r)
      if (auto u = compactions_.marked(*r)) facts.usages.push_back(std::move(*u));
    facts.sign = Sign::Aside;
  } else if (type == "event_msg") {
    const Kind& event = p.type;
    if (event.is("user_message")) {
      LooseNote note;
      if (p.message.value) read_field(*p.message.value, note);
      facts.sign = note.note.tagged ? Sign::Aside : Sign::Prompt;
      facts.prompt_from = PromptFrom::Typed;
    } else if (event.is("turn_aborted")) {
      facts.sign = Sign::Interrupted;
    } else if (event.is("agent_message")) {
      facts.sign = Sign::Reply;
      facts.reply_end = ReplyEnd::GoesOn;
    } else if (event.is("task_complete") || event.is("turn_complete")) {
      facts.sign = Sign::Reply;
      facts.reply_end = ReplyEnd::EndsTurn;
    } else if (event.is("agent_reasoning")) {
      facts.sign = Sign::Thinking;
    } else if (event.is("token_count")) {
      token_count(p, line_counts || held, facts);
    } else if (event.is("thread_settings_applied")) {
      if (p.thread_settings && p.thread_settings->service_tier) {
        const Kind& tier = *p.thread_settings->service_tier;
        set_fast(tier.is("priority") || tier.is("fast"));
      }
    }
  } else if (type == "response_item") {
    const Kind& item = p.type;
    if (item.is("reasoning")) facts.sign = Sign::Thinking;
    else if (item.is("function_call") || item.is("custom_tool_call") || item.is("local_shell_call"))
      facts.sign = Sign::ToolCall;
    else if (item.is("function_call_output") || item.is("custom_tool_call_output"))
      facts.sign = Sign::ToolResult;
  } else {
    facts.sign = Sign::Aside;
  }

  if (held) {
    if (facts.sign == Sign::Prompt) held_prompt_ = facts.prompt_from;
    for (Usage& u : facts.usages) held_usages_.push_back(std::move(u));
    facts.usages.clear();
  }
  if (!line_counts) {
    facts.sign.reset();
    facts.prompt_from = PromptFrom::Typed;
    facts.reply_end = ReplyEnd::GoesOn;
    facts.limit = false;
  }
  if (place == Place::Quiet) facts.sign = Sign::Aside;
  if (place == Place::Released) {
    // The turn is the child's own from its start: what its held lines gave
    // comes with this one, its prompt first.
    facts.usages.insert(facts.usages.begin(), std::make_move_iterator(held_usages_.begin()),
                        std::make_move_iterator(held_usages_.end()));
    if (held_prompt_) {
      facts.sign = Sign::Prompt;
      facts.prompt_from = *held_prompt_;
    }
  }
  if (place == Place::Released || part_ == Part::Own) {
    held_prompt_.reset();
    held_usages_.clear();
  }
  return facts;
}

}  // namespace tracker_core::agent_logs::codex
