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
constexpr std::int64_t UNKNOWN_MOMENT = std::numeric_limits<std::int64_t>::min();
// Codex writes a copied history in one go, its lines stamped within a few
// milliseconds of each other. The first line at least this long after the
// previous copied one is the session's own: an own turn is answered a model
// call after it starts. (Own lines written in the same burst, such as a
// sub-agent's first turn starting at once, are taken as copied: they carry
// no usage, and the model they name is still taken.)
constexpr std::int64_t COPY_GAP_MS = 50;
// The copy may begin this long after the child's "session_meta": Codex
// reads and rebuilds the parent's history first. A fork's own first turn
// waits for the person to type.
constexpr std::int64_t COPY_START_MS = 1000;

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
// whenever the total does, so each new total is counted once.
std::string total_key(const CodexTokens& total, const std::optional<CodexTokens>& last) {
  std::string key;
  key.reserve(64);
  append_tokens(key, total);
  key += '/';
  append_tokens(key, last.value_or(CodexTokens{}));
  return key;
}

// The parent thread a "source" names at subagent.thread_spawn.parent_thread_id
// (a non-empty text).
std::optional<std::string_view> parent_thread(const AnyValue& source) {
  if (!source.value) return std::nullopt;
  Value v = *source.value;
  for (const char* step : {"subagent", "thread_spawn", "parent_thread_id"}) {
    if (!v.is_object()) return std::nullopt;
    const simdjson::dom::object members = v.get_object().value_unsafe();
    if (members.at_key(step).get(v) != simdjson::SUCCESS) return std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  const std::string_view text = v.get_string().value_unsafe();
  if (text.empty()) return std::nullopt;
  return text;
}

// A session id given as a text id_of accepts.
std::optional<std::string_view> session_id(const AnyValue& id) {
  if (!id.value || !id.value->is_string()) return std::nullopt;
  return id_of(id.value->get_string().value_unsafe());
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

bool read_value(Value v, CodexTokens& out) {
  RawTokens r;
  if (!read_record(v, RAW_TOKENS, r.input_tokens, r.prompt_tokens, r.cached_input_tokens, r.cache_read_input_tokens,
                   r.cached_tokens, r.cache_write_input_tokens, r.cache_creation_input_tokens, r.output_tokens,
                   r.completion_tokens, r.reasoning_output_tokens, r.reasoning_tokens))
    return false;
  out = normalised(r);
  return true;
}

bool read_value(Value v, Info& out) { return read_record(v, INFO, out.total, out.last, out.model); }
bool read_value(Value v, Metadata& out) { return read_record(v, METADATA, out.model); }
bool read_value(Value v, RateWindow& out) { return read_record(v, RATE_WINDOW, out.used_percent); }
bool read_value(Value v, RateLimits& out) { return read_record(v, RATE_LIMITS, out.primary, out.secondary); }
bool read_value(Value v, ThreadSettings& out) { return read_record(v, THREAD_SETTINGS, out.service_tier); }

bool read_value(Value v, AnyValue& out) {
  if (v.is_null()) out.value.reset();
  else out.value = v;
  return true;
}

bool read_value(Value v, Payload& p) {
  return read_record(v, PAYLOAD, p.type, p.model, p.model_name, p.metadata, p.info, p.rate_limits, p.forked_from_id,
                     p.source, p.thread_settings, p.response_id, p.usage, p.thread_token_usage,
                     p.compaction_response_id, p.message, p.id);
}

bool read_value(Value v, Entry& e) { return read_record(v, ENTRY, e.type, e.timestamp, e.payload); }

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
  compactions_.settle(counts, &*T);
  return Counted{counts, total_key(*T, L)};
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

// A fork's or sub-agent's opening is copied history until its burst ends,
// whether or not the parent's "session_meta" heads the copy; another
// session's "session_meta" anywhere starts (or, for a parent that was itself
// a copying fork, continues) a copy.
bool Session::session_meta(const Payload& p, std::optional<std::int64_t> t) {
  const std::optional<std::string_view> id = session_id(p.id);
  if (begun_ && id && id != id_) {
    if (part_ == Part::Opening) {
      if (parent_id_ && *id != *parent_id_) warn_once("copies the history of a session other than its parent");
    } else if (part_ == Part::Own) {
      warn_once("holds another session's \"session_meta\" where no copied history was expected; what follows is "
                "read as copied history");
      copied_at_ = UNKNOWN_MOMENT;
    }
    part_ = Part::Copy;
    if (t && !(born_at_ && *t < *born_at_)) {
      copied_at_ = *t;
      copy_gap_ms_ = COPY_GAP_MS;
    }
    return false;
  }
  if (begun_ && id) {
    // The session's own again: it goes on.
    if (part_ == Part::Copy) {
      warn_once("holds its own \"session_meta\" inside a copied history; what follows counts");
      part_ = Part::Own;
    }
    return true;
  }
  if (begun_) warn_once("holds a further \"session_meta\" without an id; read as a new session");
  begin(p, id, t);
  return true;
}

void Session::begin(const Payload& p, std::optional<std::string_view> id, std::optional<std::int64_t> t) {
  begun_ = true;
  id_ = owned(id);
  const bool forked = p.forked_from_id && !p.forked_from_id->empty();
  const std::optional<std::string_view> parent = forked ? p.forked_from_id : parent_thread(p.source);
  parent_id_ = owned(parent ? id_of(*parent) : std::nullopt);
  born_at_ = t;
  part_ = parent ? Part::Opening : Part::Own;
  copied_at_ = t.value_or(UNKNOWN_MOMENT);
  copy_gap_ms_ = COPY_START_MS;
  total_.reset();
  compactions_ = Compactions{};
  at_limit_ = false;
  set_fast(false);
}

bool Session::counts(std::optional<std::int64_t> t) {
  if (part_ == Part::Own) return true;
  if (copied(t)) return false;
  part_ = Part::Own;
  return true;
}

bool Session::copied(std::optional<std::int64_t> t) {
  // A copied line may lack a moment; the session's own lines have one.
  if (!t) return true;
  // Written before the session began: a copy that kept its moments.
  if (born_at_ && *t < *born_at_) return true;
  if (copied_at_ != UNKNOWN_MOMENT && checked::sat_sub(*t, copied_at_) >= copy_gap_ms_) return false;
  copied_at_ = *t;
  copy_gap_ms_ = COPY_GAP_MS;
  return true;
}

void Session::warn_once(std::string_view what) {
  if (warned_) return;
  warned_ = true;
  std::string message = "Codex rollout";
  if (id_) message += " of session " + *id_;
  message += " has a shape the reader does not know: it ";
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

std::optional<LineFacts> Session::read(std::string_view line) { return read_entry(line_parser().parse(line)); }
std::optional<LineFacts> Session::read(const std::string& line) { return read_entry(line_parser().parse(line)); }
std::optional<LineFacts> Session::read(PaddedLine line) { return read_entry(line_parser().parse(line)); }

std::optional<LineFacts> Session::read_entry(std::optional<Value> line) {
  Entry e;
  if (!line || !read_field(*line, e) || !e.type.text || !e.payload) return std::nullopt;
  const Payload& p = *e.payload;
  const std::optional<std::int64_t> t = e.timestamp ? time_of(*e.timestamp) : std::nullopt;
  const std::string_view type = *e.type.text;
  const bool is_meta = type == "session_meta";

  LineFacts facts;
  facts.time = t;
  facts.model = reported_model_;
  const bool line_counts = is_meta ? session_meta(p, t) : counts(t);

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
      facts.sign = p.message.note.tagged ? Sign::Aside : Sign::Prompt;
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
      token_count(p, line_counts, facts);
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

  if (!line_counts) {
    facts.sign.reset();
    facts.prompt_from = PromptFrom::Typed;
    facts.reply_end = ReplyEnd::GoesOn;
    facts.limit = false;
  }
  return facts;
}

}  // namespace tracker_core::agent_logs::codex
