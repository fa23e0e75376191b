// Writing tracked work: the engine's changes, progress saves and screenshots.

#include <algorithm>
#include <variant>

#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/store.h"
#include "tracker-core/agent_logs/watch.h"
#include "tracker-core/ids.h"
#include "tracker-core/try.h"

namespace quorvane_lib::store {
namespace {

using detail::canonical_id;
using tracker_core::to_text;

std::optional<std::string> canonical_opt_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return canonical_id(*id);
}

// The time inside a time-ordered id; the start, or 0, for an id without one.
std::int64_t created_ms(const tracker_core::Request& r) {
  if (auto t = tracker_core::uuid_v7_time_ms(r.id)) return *t;
  return r.started_ms.value_or(0);
}

// Every row of the session that starts at or after its end goes, sent or not.
Done cut_after_end(Connection& db, const std::string& session_id, std::int64_t end) {
  TRY(db.run("delete from minutes where session_id = ?1 and minute_ms >= ?2", session_id, end));
  TRY(db.run("delete from unusual where session_id = ?1 and started_ms >= ?2", session_id, end));
  return db.run("delete from ai_use where session_id = ?1 and bucket_ms >= ?2", session_id, end);
}

struct Writer {
  Connection& db;

  Done operator()(const tracker_core::Session& s) const {
    const std::string id = canonical_id(s.id);
    std::optional<std::string_view> reason;
    if (s.end_reason) reason = to_text(*s.end_reason);
    TRY(db.run(
        "insert into sessions (id, started_ms, ended_ms, end_reason, last_activity_ms)\n"
        "values (?1, ?2, ?3, ?4, ?5)\n"
        "on conflict (id) do update set ended_ms = excluded.ended_ms, end_reason = excluded.end_reason,\n"
        "  last_activity_ms = excluded.last_activity_ms, version = version + 1",
        id, s.started_ms, s.ended_ms, reason, s.last_activity_ms));
    if (!s.ended_ms) return {};
    return cut_after_end(db, id, *s.ended_ms);
  }

  Done operator()(const tracker_core::Break& b) const {
    return db.run(
        "insert into breaks (id, session_id, started_ms, ended_ms, request_id)\n"
        "values (?1, ?2, ?3, ?4, ?5)\n"
        "on conflict (id) do update set ended_ms = excluded.ended_ms, version = version + 1",
        canonical_id(b.id), canonical_id(b.session_id), b.started_ms, b.ended_ms, canonical_opt_id(b.request_id));
  }

  Done operator()(const tracker_core::Request& r) const {
    return db.run(
        "insert into requests\n"
        "(id, session_id, kind, source, note, started_ms, ended_ms, created_ms)\n"
        "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
        "on conflict (id) do update set note = coalesce(excluded.note, note),\n"
        "  ended_ms = coalesce(ended_ms, excluded.ended_ms), version = version + 1",
        canonical_id(r.id), canonical_id(r.session_id), to_text(r.kind), to_text(r.source), r.note, r.started_ms,
        r.ended_ms, created_ms(r));
  }

  Done operator()(const tracker_core::MinuteChange& c) const {
    const tracker_core::MinuteRecord& m = c.minute;
    // The second program's site and game flag mean nothing without it.
    const bool also = m.also_app.has_value();
    return db.run(
        "insert into minutes (minute_ms, session_id, state, app, site, game, input, agent, active_seconds,\n"
        "  also_app, also_site, also_game, agent_wait, agent_remote, machine)\n"
        "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)\n"
        "on conflict (minute_ms) do update set session_id = excluded.session_id, state = excluded.state,\n"
        "  app = excluded.app, site = excluded.site, game = excluded.game, input = excluded.input,\n"
        "  agent = excluded.agent, active_seconds = excluded.active_seconds, also_app = excluded.also_app,\n"
        "  also_site = excluded.also_site, also_game = excluded.also_game, agent_wait = excluded.agent_wait,\n"
        "  agent_remote = excluded.agent_remote, machine = excluded.machine, version = version + 1",
        m.minute_ms, canonical_id(c.session_id), to_text(m.state), m.app, m.site, m.game, m.input, m.agent,
        m.active_seconds, m.also_app, also ? m.also_site : std::nullopt, also && m.also_game, m.agent_wait,
        m.agent_remote, m.machine);
  }

  Done operator()(const tracker_core::ReclassifyChange& c) const {
    return db.run(
        "update minutes set state = ?4, app = null, site = null, version = version + 1\n"
        "where session_id = ?1 and minute_ms >= ?2 and minute_ms < ?3\n"
        "and state in ('idle', 'inactive')",
        canonical_id(c.session_id), c.from_ms, c.to_ms, to_text(c.state));
  }

  Done operator()(const tracker_core::ProjectSpan& p) const {
    return db.run(
        "insert into project_spans (id, session_id, project_id, task_id, started_ms, ended_ms)\n"
        "values (?1, ?2, ?3, ?4, ?5, ?6)\n"
        "on conflict (id) do update set ended_ms = excluded.ended_ms, version = version + 1",
        canonical_id(p.id), canonical_id(p.session_id), p.project_id, p.task_id, p.started_ms, p.ended_ms);
  }

  Done operator()(const tracker_core::Unusual& u) const {
    return db.run(
        "insert into unusual (id, session_id, reason, detail, started_ms, ended_ms)\n"
        "values (?1, ?2, ?3, ?4, ?5, ?6)\n"
        "on conflict (id) do update set ended_ms = excluded.ended_ms, version = version + 1",
        canonical_id(u.id), canonical_id(u.session), to_text(u.reason), u.detail, u.started, u.ended);
  }
};

}  // namespace

Done Store::apply(std::span<const tracker_core::Change> changes) {
  Transaction tx = TRY(Transaction::begin(db_, "BEGIN DEFERRED"));
  const Writer write{db_};
  for (const tracker_core::Change& change : changes) {  // the guard rolls back on a failure
    if (const auto* m = std::get_if<tracker_core::MinuteChange>(&change))
      TRY(hold_other_sessions_minute(canonical_id(m->session_id), m->minute.minute_ms));
    TRY(std::visit(write, change));
  }
  return tx.commit();
}

Done Store::save_progress(const tracker_core::Session& session, std::optional<std::int64_t> last_action_ms) {
  auto ok = db_.run("update sessions set last_activity_ms = ?2, last_action_ms = ?3 where id = ?1",
                    canonical_id(session.id), session.last_activity_ms, last_action_ms);
  if (ok) progress_changes_ += db_.changes();
  return ok;
}

Done Store::add_ai_use(std::string_view session_id, std::span<const tracker_core::agent_logs::TokenSum> sums) {
  // Clamped before binding: SQLite integers are signed, and a count past
  // 2^63 must never be stored as a negative number.
  const auto tokens = [](std::uint64_t v) { return static_cast<std::int64_t>(std::min(v, AI_TOKENS_CAP)); };
  const auto hits = [](std::uint32_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, AI_LIMIT_HITS_CAP));
  };
  const std::string session = canonical_id(session_id);
  for (const auto& sum : sums) {
    const auto& t = sum.tokens;
    TRY(db_.run(
        "insert into ai_use (session_id, bucket_ms, agent, model, input, output,\n"
        "  cache_read, cache_write, reasoning, limit_hits, cache_write_1h)\n"
        "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?11, ?12)\n"
        "on conflict (session_id, bucket_ms, agent, model) do update set\n"
        "  input = min(input + excluded.input, ?10),\n"
        "  output = min(output + excluded.output, ?10),\n"
        "  cache_read = min(cache_read + excluded.cache_read, ?10),\n"
        "  cache_write = min(cache_write + excluded.cache_write, ?10),\n"
        "  cache_write_1h = min(cache_write_1h + excluded.cache_write_1h, ?10),\n"
        "  reasoning = min(reasoning + excluded.reasoning, ?10),\n"
        "  limit_hits = min(limit_hits + excluded.limit_hits, ?13),\n"
        "  version = version + 1",
        session, sum.bucket_ms, sum.agent, sum.model, tokens(t.input), tokens(t.output), tokens(t.cache_read),
        tokens(t.cache_write), tokens(t.reasoning), static_cast<std::int64_t>(AI_TOKENS_CAP), hits(sum.limit_hits),
        tokens(t.cache_write_1h), static_cast<std::int64_t>(AI_LIMIT_HITS_CAP)));
  }
  return {};
}

Done Store::add_screenshot(std::string_view id, std::string_view session_id, std::int64_t taken_ms,
                             std::span<const std::uint8_t> jpeg, std::span<const std::string> hidden) {
  std::string names = detail::meta_json(std::vector<std::string>(hidden.begin(), hidden.end()));
  if (names.empty()) names = "[]";
  Statement st = TRY(db_.prepare(
      "insert into screenshots (id, session_id, taken_ms, jpeg, hidden)\n"
      "values (?1, ?2, ?3, ?4, ?5)"));
  TRY(st.bind_all(canonical_id(id), canonical_id(session_id), taken_ms));
  TRY(st.bind_blob(4, jpeg));
  TRY(st.bind(5, names));
  return st.run();
}

}  // namespace quorvane_lib::store
