#include "apps/desktop/app/store/queue.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/rows.h"
#include "apps/desktop/app/store/store.h"
#include "tracker-core/clock.h"
#include "tracker-core/json.h"
#include "tracker-core/json_records.h"
#include "tracker-core/names.h"
#include "tracker-core/try.h"

namespace quorvane_lib::store {
namespace {

using rows::clamp_limit;
using rows::each_row;
using tracker_core::json::or_null;
using tracker_core::json::Out;

Out time_or_null(const std::optional<std::int64_t>& ms) {
  if (!ms) return Out(nullptr);
  return Out(tracker_core::iso_utc(*ms));
}

std::optional<std::string> cleaned(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return tracker_core::names::clean_name(*name);
}

// Runs one prepared update per row of a list, rebinding each time.
template <class Row, class Bind>
Done update_each(Connection& db, std::string_view sql, const std::vector<Row>& rows, Bind&& bind) {
  if (rows.empty()) return {};
  Statement st = TRY(db.prepare(sql));
  for (const Row& row : rows) {
    st.reset();
    TRY(bind(st, row));
    TRY(st.run());
  }
  return {};
}

// Waiting sessions, oldest first.
Result<std::vector<PendingSession>> pending_sessions(Connection& db) {
  std::vector<PendingSession> out;
  TRY(each_row(
      db,
      "select id, started_ms, ended_ms, end_reason, version from sessions\n"
      "where version > sent_version order by started_ms",
      [&](Row& c) {
        out.push_back(PendingSession{
            .id = c.text(0),
            .started_ms = c.integer(1),
            .ended_ms = c.opt_integer(2),
            .end_reason = c.opt_text(3),
            .version = c.integer(4),
        });
      }));
  return out;
}

// Waiting breaks, oldest first.
Result<std::vector<PendingBreak>> pending_breaks(Connection& db) {
  std::vector<PendingBreak> out;
  TRY(each_row(
      db,
      "select id, session_id, started_ms, ended_ms, request_id, version from breaks\n"
      "where version > sent_version order by started_ms",
      [&](Row& c) {
        out.push_back(PendingBreak{
            .id = c.text(0),
            .session_id = c.text(1),
            .started_ms = c.integer(2),
            .ended_ms = c.opt_integer(3),
            .request_id = c.opt_text(4),
            .version = c.integer(5),
        });
      }));
  return out;
}

// Waiting requests, in the order they were made.
Result<std::vector<PendingRequest>> pending_requests(Connection& db) {
  std::vector<PendingRequest> out;
  TRY(each_row(
      db,
      "select id, session_id, kind, source, note, started_ms, ended_ms, version\n"
      "from requests where version > sent_version order by created_ms",
      [&](Row& c) {
        out.push_back(PendingRequest{
            .id = c.text(0),
            .session_id = c.text(1),
            .kind = c.text(2),
            .source = c.text(3),
            .note = c.opt_text(4),
            .started_ms = c.opt_integer(5),
            .ended_ms = c.opt_integer(6),
            .version = c.integer(7),
        });
      }));
  return out;
}

// The columns of a stored minute, in the order read_minute reads them.
constexpr std::string_view MINUTE_COLUMNS =
    "minute_ms, session_id, state, app, site, version, game, input, agent, active_seconds,\n"
    "also_app, also_site, also_game, agent_wait, agent_remote, machine";

PendingMinute read_minute(Row& c) {
  PendingMinute m;
  m.minute_ms = c.integer(0);
  m.session_id = c.text(1);
  m.state = c.text(2);
  m.app = c.opt_text(3);
  m.site = c.opt_text(4);
  m.version = c.integer(5);
  m.game = c.flag(6);
  m.input = c.opt_flag(7);
  m.agent = c.opt_text(8);
  m.active_seconds = c.opt_integer(9);
  m.also_app = c.opt_text(10);
  m.also_site = c.opt_text(11);
  m.also_game = c.flag(12);
  m.agent_wait = c.opt_text(13);
  m.agent_remote = c.flag(14);
  m.machine = c.opt_text(15);
  return m;
}

// What of a stored minute is sent: its names cleaned; a meeting or break
// minute sends no agent, agent wait or machine, and an active one no agent
// wait.
PendingMinute for_sending(PendingMinute m) {
  using tracker_core::State;
  const auto is = [&](State s) { return m.state == tracker_core::to_text(s); };
  const bool away = is(State::Idle) || is(State::Inactive);
  if (!away && !is(State::Active)) {
    m.agent.reset();
    m.machine.reset();
  }
  if (!away) m.agent_wait.reset();
  m.app = cleaned(m.app);
  m.also_app = cleaned(m.also_app);
  return m;
}

// At most limit waiting minutes of the table, oldest first, as stored.
Result<std::vector<PendingMinute>> pending_minutes(Connection& db, std::int64_t limit) {
  std::vector<PendingMinute> out;
  TRY(each_row(
      db,
      "select " + std::string(MINUTE_COLUMNS) +
          "\nfrom minutes where version > sent_version order by minute_ms limit ?1",
      [&](Row& c) { out.push_back(read_minute(c)); }, limit));
  return out;
}

// A minute kept aside in the meta table: its row in the form it is sent in
// (before its names are cleaned), with the version it was kept at.
struct HeldMinute {
  PendingMinute row;
};

bool read_json(tracker_core::json::Value v, HeldMinute& out, std::string& err) {
  if (!tracker_core::json::is_record(v, "HeldMinute", err)) return false;
  PendingMinute& m = out.row;
  std::string minute;
  tracker_core::json::Reader r(v);
  r.required("sessionId", m.session_id)
      .required("minute", minute)
      .required("state", m.state)
      .optional("app", m.app)
      .optional("site", m.site)
      .optional("game", m.game)
      .optional("input", m.input)
      .optional("activeSeconds", m.active_seconds)
      .optional("agent", m.agent)
      .optional("agentWait", m.agent_wait)
      .optional("agentRemote", m.agent_remote)
      .optional("machine", m.machine)
      .optional("alsoApp", m.also_app)
      .optional("alsoSite", m.also_site)
      .optional("alsoGame", m.also_game)
      .required("version", m.version);
  if (!tracker_core::json::done(r, err)) return false;
  const auto ms = tracker_core::parse_iso_utc(minute);
  if (!ms) {
    err = "key \"minute\": not a time";
    return false;
  }
  m.minute_ms = *ms;
  return true;
}

void to_json(Out& out, const HeldMinute& held) {
  to_json(out, held.row);
  out["version"] = held.row.version;
}

// A batch of waiting project spans, oldest first.
Result<std::vector<PendingProjectSpan>> pending_spans(Connection& db) {
  std::vector<PendingProjectSpan> out;
  TRY(each_row(
      db,
      "select id, session_id, project_id, task_id, started_ms, ended_ms, version\n"
      "from project_spans where version > sent_version order by started_ms limit ?1",
      [&](Row& c) {
        out.push_back(PendingProjectSpan{
            .id = c.text(0),
            .session_id = c.text(1),
            .project_id = c.text(2),
            .task_id = c.opt_text(3),
            .started_ms = c.integer(4),
            .ended_ms = c.opt_integer(5),
            .version = c.integer(6),
        });
      },
      PENDING_SPANS));
  return out;
}

// A batch of waiting unusual periods, oldest first.
Result<std::vector<PendingUnusual>> pending_unusual(Connection& db) {
  std::vector<PendingUnusual> out;
  TRY(each_row(
      db,
      "select id, session_id, reason, detail, started_ms, ended_ms, version from unusual\n"
      "where version > sent_version order by started_ms limit ?1",
      [&](Row& c) {
        out.push_back(PendingUnusual{
            .id = c.text(0),
            .session_id = c.text(1),
            .reason = c.text(2),
            .detail = c.opt_text(3),
            .started_ms = c.integer(4),
            .ended_ms = c.opt_integer(5),
            .version = c.integer(6),
        });
      },
      PENDING_UNUSUAL));
  return out;
}

// A batch of waiting token rows, oldest first.
Result<std::vector<PendingAiUse>> pending_ai_use(Connection& db) {
  std::vector<PendingAiUse> out;
  TRY(each_row(
      db,
      "select session_id, bucket_ms, agent, model, input, output, cache_read,\n"
      "cache_write, reasoning, version, limit_hits, cache_write_1h\n"
      "from ai_use where version > sent_version order by bucket_ms limit ?1",
      [&](Row& c) {
        PendingAiUse a;
        a.session_id = c.text(0);
        a.bucket_ms = c.integer(1);
        a.agent = c.text(2);
        a.model = c.text(3);
        a.input = c.integer(4);
        a.output = c.integer(5);
        a.cache_read = c.integer(6);
        a.cache_write = c.integer(7);
        a.reasoning = c.integer(8);
        a.version = c.integer(9);
        a.limit_hits = c.integer(10);
        a.cache_write_1h = c.integer(11);
        out.push_back(std::move(a));
      },
      PENDING_AI_USE));
  return out;
}

}  // namespace

// --- JSON ------------------------------------------------------------------

void to_json(Out& out, const PendingSession& r) {
  out = Out::object();
  out["id"] = r.id;
  out["startedAt"] = tracker_core::iso_utc(r.started_ms);
  out["endedAt"] = time_or_null(r.ended_ms);
  out["endReason"] = or_null(r.end_reason);
}

void to_json(Out& out, const PendingBreak& r) {
  out = Out::object();
  out["id"] = r.id;
  out["sessionId"] = r.session_id;
  out["startedAt"] = tracker_core::iso_utc(r.started_ms);
  out["endedAt"] = time_or_null(r.ended_ms);
  out["requestId"] = or_null(r.request_id);
}

void to_json(Out& out, const PendingRequest& r) {
  out = Out::object();
  out["id"] = r.id;
  out["sessionId"] = r.session_id;
  out["kind"] = r.kind;
  out["source"] = r.source;
  out["note"] = or_null(r.note);
  out["startedAt"] = time_or_null(r.started_ms);
  out["endedAt"] = time_or_null(r.ended_ms);
}

void to_json(Out& out, const PendingMinute& r) {
  out = Out::object();
  out["sessionId"] = r.session_id;
  out["minute"] = tracker_core::iso_utc(r.minute_ms);
  out["state"] = r.state;
  out["app"] = or_null(r.app);
  out["site"] = or_null(r.site);
  out["game"] = r.game;
  out["input"] = or_null(r.input);
  out["activeSeconds"] = or_null(r.active_seconds);
  out["agent"] = or_null(r.agent);
  out["agentWait"] = or_null(r.agent_wait);
  out["agentRemote"] = r.agent_remote;
  out["machine"] = or_null(r.machine);
  out["alsoApp"] = or_null(r.also_app);
  out["alsoSite"] = or_null(r.also_site);
  out["alsoGame"] = r.also_game;
}

void to_json(Out& out, const PendingProjectSpan& r) {
  out = Out::object();
  out["id"] = r.id;
  out["sessionId"] = r.session_id;
  out["projectId"] = r.project_id;
  out["taskId"] = or_null(r.task_id);
  out["startedAt"] = tracker_core::iso_utc(r.started_ms);
  out["endedAt"] = time_or_null(r.ended_ms);
}

void to_json(Out& out, const PendingUnusual& r) {
  out = Out::object();
  out["id"] = r.id;
  out["sessionId"] = r.session_id;
  out["reason"] = r.reason;
  out["detail"] = or_null(r.detail);
  out["startedAt"] = tracker_core::iso_utc(r.started_ms);
  out["endedAt"] = time_or_null(r.ended_ms);
}

void to_json(Out& out, const PendingAiUse& r) {
  out = Out::object();
  out["sessionId"] = r.session_id;
  out["from"] = tracker_core::iso_utc(r.bucket_ms);
  out["agent"] = r.agent;
  out["model"] = r.model;
  out["input"] = r.input;
  out["output"] = r.output;
  out["cacheRead"] = r.cache_read;
  out["cacheWrite"] = r.cache_write;
  out["cacheWrite1h"] = r.cache_write_1h;
  out["reasoning"] = r.reasoning;
  out["limitHits"] = r.limit_hits;
}

void to_json(Out& out, const Pending& p) {
  out = Out::object();
  out["sessions"] = Out(p.sessions);
  out["breaks"] = Out(p.breaks);
  out["requests"] = Out(p.requests);
  out["minutes"] = Out(p.minutes);
  out["projectSpans"] = Out(p.project_spans);
  out["unusual"] = Out(p.unusual);
  out["aiUse"] = Out(p.ai_use);
  out["noticeSeq"] = p.notice_seq;
  if (!p.notes.empty()) out["notes"] = Out(p.notes);
}

// --- Reading the batch -------------------------------------------------------

Result<Pending> Store::pending(std::uint64_t minute_limit) {
  Pending p;
  p.sessions = TRY(pending_sessions(db_));
  p.breaks = TRY(pending_breaks(db_));
  p.requests = TRY(pending_requests(db_));
  const std::int64_t limit = clamp_limit(minute_limit);
  p.minutes = TRY(pending_minutes(db_, limit));
  if (std::vector<PendingMinute> held = TRY(held_minutes()); !held.empty()) {
    // A held minute goes before the table's row of the same minute: its
    // session ended first.
    held.insert(held.end(), std::make_move_iterator(p.minutes.begin()), std::make_move_iterator(p.minutes.end()));
    std::stable_sort(held.begin(), held.end(),
                     [](const PendingMinute& a, const PendingMinute& b) { return a.minute_ms < b.minute_ms; });
    if (std::cmp_greater(held.size(), limit)) held.resize(static_cast<std::size_t>(limit));
    p.minutes = std::move(held);
  }
  for (PendingMinute& m : p.minutes) m = for_sending(std::move(m));
  p.project_spans = TRY(pending_spans(db_));
  p.unusual = TRY(pending_unusual(db_));
  p.ai_use = TRY(pending_ai_use(db_));
  p.notice_seq = TRY(meta<std::int64_t>(meta_key::notice_seq)).value_or(0);
  p.notes = TRY(quick_notes_to_send(PENDING_NOTES));
  return p;
}

// --- Marking and pruning -----------------------------------------------------

Done Store::mark_sent(const Pending& sent) {
  Transaction tx = TRY(Transaction::begin(db_, "BEGIN DEFERRED"));

  auto by_id = [](Statement& st, const auto& row) { return st.bind_all(row.id, row.version); };
  TRY(update_each(db_, "update sessions set sent_version = max(sent_version, ?2) where id = ?1",
                  sent.sessions, by_id));
  TRY(update_each(db_, "update breaks set sent_version = max(sent_version, ?2) where id = ?1",
                  sent.breaks, by_id));
  TRY(update_each(db_, "update requests set sent_version = max(sent_version, ?2) where id = ?1",
                  sent.requests, by_id));
  // A minute is keyed by its start alone. Between reading and marking, the
  // row read may have been cut away with its session's end and the same
  // minute written by another session; that row was never sent, so only
  // the row of the same session at the same version is marked.
  TRY(update_each(db_,
                  "update minutes set sent_version = max(sent_version, ?2)\n"
                  "where minute_ms = ?1 and session_id = ?3 and version = ?2",
                  sent.minutes,
                  [](Statement& st, const PendingMinute& m) {
                    return st.bind_all(m.minute_ms, m.version, m.session_id);
                  }));
  TRY(release_held_minutes(sent.minutes));
  TRY(update_each(db_, "update project_spans set sent_version = max(sent_version, ?2) where id = ?1",
                  sent.project_spans, by_id));
  TRY(update_each(db_, "update unusual set sent_version = max(sent_version, ?2) where id = ?1",
                  sent.unusual, by_id));
  TRY(update_each(db_,
                  "update ai_use set sent_version = max(sent_version, ?5)\n"
                  "where session_id = ?1 and bucket_ms = ?2 and agent = ?3 and model = ?4",
                  sent.ai_use,
                  [](Statement& st, const PendingAiUse& a) {
                    return st.bind_all(a.session_id, a.bucket_ms, a.agent, a.model, a.version);
                  }));
  return tx.commit();
}

Done Store::prune(std::int64_t cut_ms) {
  static constexpr const char* STATEMENTS[] = {
      "delete from minutes where minute_ms < ?1 and version <= sent_version",
      "delete from project_spans where ended_ms < ?1 and version <= sent_version",
      "delete from breaks where version <= sent_version and session_id in\n"
      "(select id from sessions where ended_ms < ?1 and version <= sent_version)",
      "delete from requests where version <= sent_version and session_id in\n"
      "(select id from sessions where ended_ms < ?1 and version <= sent_version)",
      "delete from unusual where version <= sent_version and session_id in\n"
      "(select id from sessions where ended_ms < ?1 and version <= sent_version)",
      "delete from ai_use where version <= sent_version and session_id in\n"
      "(select id from sessions where ended_ms < ?1 and version <= sent_version)",
      "delete from sessions where ended_ms < ?1 and version <= sent_version",
      "delete from screenshots where taken_ms < ?1 and jpeg is null",
  };
  Transaction tx = TRY(Transaction::begin(db_, "begin"));
  for (const char* sql : STATEMENTS) TRY(db_.run(sql, cut_ms));
  return tx.commit();
}

// --- Minutes held aside ----------------------------------------------------------

Result<std::vector<PendingMinute>> Store::held_minutes() {
  // A value that doesn't read holds nothing that could be sent.
  const auto held = TRY(meta<std::vector<HeldMinute>>(meta_key::held_minutes));
  std::vector<PendingMinute> out;
  if (held)
    for (const HeldMinute& h : *held) out.push_back(h.row);
  return out;
}

Done Store::keep_held_minutes(const std::vector<PendingMinute>& minutes) {
  if (minutes.empty()) return delete_meta(meta_key::held_minutes);
  std::vector<HeldMinute> held;
  for (const PendingMinute& m : minutes) held.push_back({m});
  return set_meta(meta_key::held_minutes, held);
}

Done Store::hold_other_sessions_minute(std::string_view session_id, std::int64_t minute_ms) {
  std::optional<PendingMinute> other;
  TRY(each_row(db_,
               "select " + std::string(MINUTE_COLUMNS) +
                   "\nfrom minutes where minute_ms = ?1 and session_id <> ?2 and version > sent_version",
               [&](Row& c) { other = read_minute(c); }, minute_ms, session_id));
  if (!other) return {};
  std::vector<PendingMinute> held = TRY(held_minutes());
  held.push_back(std::move(*other));
  return keep_held_minutes(held);
}

Done Store::release_held_minutes(const std::vector<PendingMinute>& sent) {
  std::vector<PendingMinute> held = TRY(held_minutes());
  const std::size_t before = held.size();
  std::erase_if(held, [&](const PendingMinute& h) {
    return std::any_of(sent.begin(), sent.end(), [&](const PendingMinute& m) {
      return m.minute_ms == h.minute_ms && m.session_id == h.session_id && m.version >= h.version;
    });
  });
  if (held.size() == before) return {};
  return keep_held_minutes(held);
}

// --- Screenshots -------------------------------------------------------------

Result<std::vector<QueuedScreenshot>> Store::screenshots_to_send(std::uint64_t limit) {
  std::vector<QueuedScreenshot> out;
  TRY(each_row(
      db_,
      "select s.id, s.session_id, s.taken_ms, s.jpeg, s.hidden from screenshots s\n"
      "left join sessions w on w.id = s.session_id\n"
      "where s.jpeg is not null and (w.id is null or w.sent_version > 0)\n"
      "order by s.taken_ms limit ?1",
      [&](Row& c) {
        QueuedScreenshot shot;
        shot.id = c.text(0);
        shot.session_id = c.text(1);
        shot.taken_ms = c.integer(2);
        shot.jpeg = c.blob(3);
        if (auto hidden = c.opt_text(4)) {
          if (auto names = tracker_core::json::parse<std::vector<std::string>>(*hidden))
            shot.hidden = std::move(*names);
        }
        out.push_back(std::move(shot));
      },
      clamp_limit(limit)));
  return out;
}

Done Store::screenshot_sent(std::string_view id) {
  return db_.run("update screenshots set jpeg = null where id = ?1", id);
}

Done Store::drop_screenshots_before(std::int64_t cut_ms) {
  return db_.run("delete from screenshots where taken_ms < ?1", cut_ms);
}

Done Store::forget_screenshots() {
  // With secure delete on, the freed space in the file is overwritten.
  TRY(db_.run("update screenshots set jpeg = null where jpeg is not null"));

  // Older page images of the pictures stay in the write-ahead log until it
  // is copied into the file and truncated. A reader elsewhere can keep the
  // checkpoint from finishing, which SQLite reports only as a busy flag in
  // the row: that is a failure here, or the pictures would stay on disk.
  Statement st = TRY(db_.prepare("pragma wal_checkpoint(truncate)"));
  if (!TRY(st.step())) return std::unexpected(DbError{SQLITE_ERROR, "the checkpoint gave no row"});
  if (TRY(st.integer(0)) != 0)
    return std::unexpected(
        DbError{SQLITE_BUSY, "the write-ahead log could not be checkpointed while another reader used it"});
  return {};
}

}  // namespace quorvane_lib::store
