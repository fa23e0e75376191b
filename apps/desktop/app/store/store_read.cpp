// Reading back open work, requests, breaks, sessions and what waits to be
// sent. A stored value that does not parse leaves its row or part out; a
// value of the wrong type is a failure.

#include <algorithm>
#include <limits>

#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/rows.h"
#include "apps/desktop/app/store/store.h"
#include "tracker-core/checked.h"
#include "tracker-core/ids.h"
#include "tracker-core/json.h"
#include "tracker-core/try.h"

namespace quorvane_lib::store {
namespace {

using tracker_core::Uuid;

constexpr std::int64_t OPEN_END = std::numeric_limits<std::int64_t>::max();

std::optional<std::string> parsed_id(const std::string& text) {
  if (auto u = Uuid::parse(text)) return u->text();
  return std::nullopt;
}

std::optional<std::string> parsed_id(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parsed_id(*text);
}

using rows::each_row;

Result<bool> flag_query(Connection& db, std::string_view sql) {
  bool value = false;
  TRY(each_row(db, sql, [&](Row& row) { value = row.flag(0); }));
  return value;
}

// Minutes stored before the active seconds were kept count the whole minute
// when active and nothing otherwise; a stored count beyond a minute is taken
// as the whole minute.
std::uint32_t active_seconds(std::optional<std::int64_t> stored, tracker_core::State state) {
  if (!stored) return state == tracker_core::State::Active ? 60 : 0;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*stored, 0, 60));
}

// The newest session without an end, with its last-action time.
struct OpenSession {
  tracker_core::Session session;
  std::optional<std::int64_t> last_action;
};

// None when no session is open or its id cannot be read.
Result<std::optional<OpenSession>> newest_open_session(Connection& db) {
  std::optional<std::string> stored_id;
  OpenSession open;
  TRY(each_row(db,
               "select id, started_ms, last_activity_ms, last_action_ms from sessions\n"
               "where ended_ms is null order by started_ms desc limit 1",
               [&](Row& row) {
                 stored_id = row.text(0);
                 open.session.started_ms = row.integer(1);
                 open.session.last_activity_ms = row.integer(2);
                 open.last_action = row.opt_integer(3);
               }));
  auto id = parsed_id(stored_id);
  if (!id) return std::optional<OpenSession>{};
  open.session.id = std::move(*id);
  return std::optional<OpenSession>{std::move(open)};
}

// The session's newest break without an end.
Result<std::optional<tracker_core::Break>> open_break(Connection& db, const std::string& session_id) {
  std::optional<tracker_core::Break> out;
  TRY(each_row(
      db,
      "select id, started_ms, request_id from breaks\n"
      "where session_id = ?1 and ended_ms is null order by started_ms desc limit 1",
      [&](Row& row) {
        const std::string break_id = row.text(0);
        const std::int64_t started = row.integer(1);
        const std::optional<std::string> request_id = row.opt_text(2);
        if (auto parsed = parsed_id(break_id))
          out = tracker_core::Break{*parsed, session_id, started, std::nullopt, parsed_id(request_id)};
      },
      session_id));
  return out;
}

// The session's newest meeting the person logged that has started and not
// ended.
Result<std::optional<tracker_core::Request>> open_meeting(Connection& db, const std::string& session_id) {
  std::optional<tracker_core::Request> out;
  TRY(each_row(
      db,
      "select id, note, started_ms from requests\n"
      "where session_id = ?1 and kind = 'meeting' and source = 'logged'\n"
      "and started_ms is not null and ended_ms is null order by started_ms desc limit 1",
      [&](Row& row) {
        const std::string request_id = row.text(0);
        std::optional<std::string> note = row.opt_text(1);
        const std::int64_t started = row.integer(2);
        if (auto parsed = parsed_id(request_id))
          out = tracker_core::Request{*parsed,
                                      session_id,
                                      tracker_core::RequestKind::Meeting,
                                      tracker_core::RequestSource::Logged,
                                      std::move(note),
                                      started,
                                      std::nullopt};
      },
      session_id));
  return out;
}

// The session's newest project span without an end.
Result<std::optional<tracker_core::ProjectSpan>> open_span(Connection& db, const std::string& session_id) {
  std::optional<tracker_core::ProjectSpan> out;
  TRY(each_row(
      db,
      "select id, project_id, task_id, started_ms from project_spans\n"
      "where session_id = ?1 and ended_ms is null order by started_ms desc limit 1",
      [&](Row& row) {
        const std::string span_id = row.text(0);
        std::string project = row.text(1);
        std::optional<std::string> task = row.opt_text(2);
        const std::int64_t started = row.integer(3);
        if (auto parsed = parsed_id(span_id))
          out = tracker_core::ProjectSpan{*parsed, session_id, std::move(project), std::move(task), started,
                                          std::nullopt};
      },
      session_id));
  return out;
}

// The session's time ranges the query selects as (start, end).
Result<std::vector<tracker_core::TimeRange>> closed_ranges(Connection& db, std::string_view sql,
                                                           const std::string& session_id) {
  std::vector<tracker_core::TimeRange> out;
  TRY(each_row(
      db, sql,
      [&](Row& row) {
        const std::int64_t start = row.integer(0);
        const std::int64_t end = row.integer(1);
        out.push_back({start, end});
      },
      session_id));
  return out;
}

constexpr const char* WAITING_TIME =
    "exists (select 1 from sessions where version > sent_version)\n"
    "or exists (select 1 from breaks where version > sent_version)\n"
    "or exists (select 1 from requests where version > sent_version)\n"
    "or exists (select 1 from minutes where version > sent_version)\n"
    "or exists (select 1 from project_spans where version > sent_version)\n"
    "or exists (select 1 from unusual where version > sent_version)\n"
    "or exists (select 1 from ai_use where version > sent_version)";

}  // namespace

void to_json(tracker_core::json::Out& out, const RequestView& view) {
  out = tracker_core::json::Out::object();
  out["id"] = view.id;
  out["kind"] = std::string(tracker_core::to_text(view.kind));
  out["source"] = std::string(tracker_core::to_text(view.source));
  out["note"] = tracker_core::json::or_null(view.note);
  out["status"] = view.status;
  out["startedMs"] = tracker_core::json::or_null(view.started_ms);
  out["endedMs"] = tracker_core::json::or_null(view.ended_ms);
  out["used"] = view.used;
}

Result<tracker_core::OpenWork> Store::open_session() {
  tracker_core::OpenWork work;
  std::optional<OpenSession> open = TRY(newest_open_session(db_));
  // A session whose id cannot be read is not resumed, nor anything of it.
  if (!open) return work;
  const std::string& id = open->session.id;

  work.break_ = TRY(open_break(db_, id));
  work.meeting = TRY(open_meeting(db_, id));
  work.span = TRY(open_span(db_, id));
  work.meetings = TRY(closed_ranges(db_,
                                    "select started_ms, ended_ms from requests\n"
                                    "where session_id = ?1 and kind = 'meeting' and started_ms is not null\n"
                                    "and ended_ms is not null",
                                    id));
  work.breaks = TRY(closed_ranges(
      db_, "select started_ms, ended_ms from breaks where session_id = ?1 and ended_ms is not null", id));
  work.minutes = TRY(session_minutes(id));
  work.unusual = TRY(open_unusual(id));
  work.last_action = open->last_action;
  work.session = std::move(open->session);
  return work;
}

Result<std::vector<tracker_core::MinuteRecord>> Store::session_minutes(std::string_view session_id) {
  std::vector<tracker_core::MinuteRecord> out;
  TRY(each_row(
      db_,
      "select minute_ms, state, app, site, game, input, agent, active_seconds, machine from minutes\n"
      "where session_id = ?1 order by minute_ms asc",
      [&](Row& row) {
        tracker_core::MinuteRecord m;
        m.minute_ms = row.integer(0);
        const std::string state = row.text(1);
        m.app = row.opt_text(2);
        m.site = row.opt_text(3);
        m.game = row.flag(4);
        m.input = row.opt_flag(5).value_or(true);
        m.agent = row.opt_text(6);
        const auto active = row.opt_integer(7);
        m.machine = row.opt_text(8);
        const auto parsed = tracker_core::parse_state(state);
        if (!row.ok() || !parsed) return;
        m.state = *parsed;
        m.active_seconds = active_seconds(active, m.state);
        out.push_back(std::move(m));
      },
      detail::canonical_id(session_id)));
  return out;
}

Result<std::vector<tracker_core::Unusual>> Store::open_unusual(std::string_view session_id) {
  const std::string session = detail::canonical_id(session_id);
  std::vector<tracker_core::Unusual> out;
  TRY(each_row(
      db_,
      "select id, reason, detail, started_ms from unusual\n"
      "where session_id = ?1 and ended_ms is null order by started_ms asc",
      [&](Row& row) {
        const std::string id = row.text(0);
        const std::string reason = row.text(1);
        std::optional<std::string> detail = row.opt_text(2);
        const std::int64_t started = row.integer(3);
        const auto parsed_reason = tracker_core::parse_unusual_reason(reason);
        auto parsed = parsed_id(id);
        if (!row.ok() || !parsed || !parsed_reason) return;
        tracker_core::Unusual u;
        u.id = std::move(*parsed);
        u.session = session;
        u.reason = *parsed_reason;
        u.detail = std::move(detail);
        u.started = started;
        out.push_back(std::move(u));
      },
      session));
  return out;
}

Result<std::vector<RequestView>> Store::requests_since(std::int64_t since) {
  std::vector<RequestView> out;
  TRY(each_row(
      db_,
      "select r.id, r.kind, r.source, r.note, r.status, r.started_ms, r.ended_ms,\n"
      "  exists (select 1 from breaks b where b.request_id = r.id)\n"
      "from requests r where r.created_ms >= ?1 or r.status = 'pending'\n"
      "order by r.created_ms desc",
      [&](Row& row) {
        RequestView v;
        v.id = row.text(0);
        const std::string kind = row.text(1);
        const std::string source = row.text(2);
        v.note = row.opt_text(3);
        v.status = row.text(4);
        v.started_ms = row.opt_integer(5);
        v.ended_ms = row.opt_integer(6);
        v.used = row.flag(7);
        const auto k = tracker_core::parse_request_kind(kind);
        const auto s = tracker_core::parse_request_source(source);
        if (!row.ok() || !k || !s) return;
        v.kind = *k;
        v.source = *s;
        out.push_back(std::move(v));
      },
      since));
  return out;
}

Done Store::set_request_statuses(std::span<const std::pair<std::string, std::string>> statuses) {
  for (const auto& [id, status] : statuses)
    TRY(db_.run("update requests set status = ?2 where id = ?1", id, status));
  return {};
}

Result<std::vector<tracker_core::Break>> Store::breaks_since(std::int64_t since) {
  const std::string nil = Uuid::nil().text();
  std::vector<tracker_core::Break> out;
  TRY(each_row(
      db_,
      "select id, session_id, started_ms, ended_ms, request_id from breaks\n"
      "where ended_ms is null or ended_ms > ?1",
      [&](Row& row) {
        tracker_core::Break b;
        b.id = parsed_id(row.text(0)).value_or(nil);
        b.session_id = parsed_id(row.text(1)).value_or(nil);
        b.started_ms = row.integer(2);
        b.ended_ms = row.opt_integer(3);
        b.request_id = parsed_id(row.opt_text(4));
        if (row.ok()) out.push_back(std::move(b));
      },
      since));
  return out;
}

Result<std::vector<tracker_core::AddedTime>> Store::added_today() {
  return TRY(meta<std::vector<tracker_core::AddedTime>>(meta_key::added_today))
      .value_or(std::vector<tracker_core::AddedTime>{});
}

Result<std::vector<tracker_core::Decided>> Store::decided(std::int64_t since, bool meeting_auto) {
  using tracker_core::AwayStatus;
  std::vector<tracker_core::Decided> out;
  TRY(each_row(
      db_,
      "select started_ms, ended_ms, status, version > sent_version from requests\n"
      "where kind = 'meeting' and started_ms is not null and (ended_ms is null or ended_ms > ?1)",
      [&](Row& row) {
        const std::int64_t start = row.integer(0);
        const std::optional<std::int64_t> end = row.opt_integer(1);
        const std::string status = row.text(2);
        const bool unsent = row.flag(3);
        if (!row.ok()) return;
        AwayStatus verdict = AwayStatus::Pending;
        if (status == "approved") verdict = AwayStatus::Approved;
        else if (status == "declined") verdict = AwayStatus::Declined;
        else if (meeting_auto && (!end || unsent)) verdict = AwayStatus::Approved;
        out.push_back({tracker_core::AwayVerdict{verdict, std::nullopt}, start, end.value_or(OPEN_END), false});
      },
      since));

  for (const tracker_core::AddedTime& a : TRY(added_today()))
    if (auto d = a.decided(); d && d->end_ms > since) out.push_back(std::move(*d));

  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  return out;
}

Result<std::vector<SessionSpan>> Store::sessions_from(std::int64_t since) {
  std::vector<SessionSpan> out;
  TRY(each_row(
      db_, "select id, started_ms, ended_ms from sessions where ended_ms is null or ended_ms > ?1",
      [&](Row& row) {
        SessionSpan s;
        s.id = row.text(0);
        s.started_ms = row.integer(1);
        s.ended_ms = row.opt_integer(2).value_or(OPEN_END);
        if (row.ok()) out.push_back(std::move(s));
      },
      since));
  return out;
}

Result<bool> Store::has_waiting() {
  if (TRY(flag_query(db_, std::string("select ") + WAITING_TIME + "\nor exists (select 1 from quick_notes)")))
    return true;
  return !TRY(held_minutes()).empty();
}

Result<bool> Store::has_waiting_time() {
  if (TRY(flag_query(db_, std::string("select ") + WAITING_TIME))) return true;
  return !TRY(held_minutes()).empty();
}

Result<WaitingMinutes> Store::waiting_minutes() {
  std::int64_t count = 0;
  std::optional<std::int64_t> oldest;
  TRY(each_row(db_, "select count(*), min(minute_ms) from minutes where version > sent_version", [&](Row& row) {
    count = row.integer(0);
    oldest = row.opt_integer(1);
  }));
  for (const PendingMinute& held : TRY(held_minutes())) {
    ++count;
    oldest = std::min(oldest.value_or(held.minute_ms), held.minute_ms);
  }
  return WaitingMinutes{tracker_core::checked::clamp_int<std::uint32_t>(count), oldest};
}

}  // namespace quorvane_lib::store
