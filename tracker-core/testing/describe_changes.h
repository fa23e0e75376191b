#pragma once
// The engine's changes as one line each, so that a test compares a whole
// list at once. Ids made by CountingIds show as their counter ("#3"), other
// ids as they are; instants show relative to a base instant, in seconds when
// whole ("90s", "-1500ms"); "-" stands for none.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "tracker-core/engine_records.h"
#include "tracker-core/ids.h"

namespace tracker_core::testing {

inline std::string short_id(const std::string& id) {
  if (!uuid_v7_time_ms(id)) return id;
  return "#" + std::to_string(std::stoull(id.substr(id.size() - 12), nullptr, 16));
}
inline std::string short_id(const std::optional<std::string>& id) { return id ? short_id(*id) : "-"; }

inline std::string instant(std::int64_t t, std::int64_t base) {
  const std::int64_t d = t - base;
  return d % 1000 == 0 ? std::to_string(d / 1000) + "s" : std::to_string(d) + "ms";
}
inline std::string instant(const std::optional<std::int64_t>& t, std::int64_t base) {
  return t ? instant(*t, base) : "-";
}

inline std::string quoted(const std::optional<std::string>& text) { return text ? "'" + *text + "'" : "-"; }

inline std::string describe(const Change& c, std::int64_t base) {
  const auto at = [base](const auto& t) { return instant(t, base); };
  std::ostringstream o;
  if (const auto* s = std::get_if<Session>(&c)) {
    o << "session " << short_id(s->id) << " " << at(s->started_ms) << ".." << at(s->ended_ms) << " "
      << (s->end_reason ? to_text(*s->end_reason) : "-") << " last " << at(s->last_activity_ms);
  } else if (const auto* b = std::get_if<Break>(&c)) {
    o << "break " << short_id(b->id) << " of " << short_id(b->session_id) << " " << at(b->started_ms) << ".."
      << at(b->ended_ms) << " req " << short_id(b->request_id);
  } else if (const auto* r = std::get_if<Request>(&c)) {
    o << "request " << short_id(r->id) << " of " << short_id(r->session_id) << " " << to_text(r->kind) << "/"
      << to_text(r->source) << " " << quoted(r->note) << " " << at(r->started_ms) << ".." << at(r->ended_ms);
  } else if (const auto* m = std::get_if<MinuteChange>(&c)) {
    const MinuteRecord& r = m->minute;
    o << "minute " << at(r.minute_ms) << " of " << short_id(m->session_id) << " " << to_text(r.state) << " app "
      << quoted(r.app) << " input " << r.input << " active " << r.active_seconds;
  } else if (const auto* x = std::get_if<ReclassifyChange>(&c)) {
    o << "reclassify " << short_id(x->session_id) << " " << at(x->from_ms) << ".." << at(x->to_ms) << " "
      << to_text(x->state);
  } else if (const auto* p = std::get_if<ProjectSpan>(&c)) {
    o << "span " << short_id(p->id) << " of " << short_id(p->session_id) << " " << p->project_id << "/"
      << p->task_id.value_or("-") << " " << at(p->started_ms) << ".." << at(p->ended_ms);
  } else if (const auto* u = std::get_if<Unusual>(&c)) {
    o << "unusual " << short_id(u->id) << " " << to_text(u->reason) << " " << at(u->started) << ".."
      << at(u->ended);
  }
  return o.str();
}

inline std::vector<std::string> describe(const std::vector<Change>& changes, std::int64_t base) {
  std::vector<std::string> out;
  for (const Change& c : changes) out.push_back(describe(c, base));
  return out;
}

}  // namespace tracker_core::testing
