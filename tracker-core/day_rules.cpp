#include "tracker-core/day_rules.h"

#include <algorithm>

#include "tracker-core/checked.h"
#include "tracker-core/clock.h"
#include "tracker-core/ids.h"
#include "tracker-core/json.h"
#include "tracker-core/minute.h"

namespace tracker_core {
namespace {

bool overlaps(const Decided& d, std::int64_t minute_ms) {
  return d.start_ms < minute::minute_end(minute_ms) && minute_ms < d.end_ms;
}

}  // namespace

bool read_json(json::Value v, AddedTime& out, std::string& err) {
  json::Reader r(v);
  r.required("id", out.id)
      .required("kind", out.kind)
      .required("startedAt", out.started_at)
      .required("endedAt", out.ended_at)
      .optional("status", out.status)
      .optional("projectId", out.project_id)
      .optional("breakMs", out.break_ms);
  if (!r.ok()) err = r.error();
  return r.ok();
}

void to_json(json::Out& out, const AddedTime& added) {
  out = json::Out::object();
  out["id"] = added.id;
  out["kind"] = added.kind;
  out["startedAt"] = added.started_at;
  out["endedAt"] = added.ended_at;
  out["status"] = added.status ? json::Out(*added.status) : json::Out(nullptr);
  out["projectId"] = added.project_id ? json::Out(*added.project_id) : json::Out(nullptr);
  if (added.break_ms) out["breakMs"] = *added.break_ms;
}

std::optional<Decided> AddedTime::decided() const {
  const auto start = parse_iso_utc(started_at);
  const auto end = parse_iso_utc(ended_at);
  if (!start || !end) return std::nullopt;
  Decided d;
  if (kind == "away") {
    // Compared exactly: "Approved" is still pending.
    AwayStatus s = AwayStatus::Pending;
    if (status == "approved") s = AwayStatus::Approved;
    else if (status == "declined") s = AwayStatus::Declined;
    d.verdict = AwayVerdict{s, project_id};
  } else if (kind == "break") {
    d.verdict = BreakVerdict{};
  } else {
    return std::nullopt;
  }
  d.start_ms = *start;
  d.end_ms = *end;
  d.added = true;
  return d;
}

std::optional<Break> AddedTime::free_break() const {
  if (kind != "break" || status) return std::nullopt;
  const auto start = parse_iso_utc(started_at);
  const auto end = parse_iso_utc(ended_at);
  if (!start || !end) return std::nullopt;
  Break b;
  b.id = Uuid::parse(id).value_or(Uuid::nil()).text();
  b.session_id = Uuid::nil().text();
  b.started_ms = *start;
  b.ended_ms = *end;
  if (break_ms) {
    // A record that ends before it starts leaves no room for the real length:
    // the break then lasts nothing rather than running backwards.
    const std::int64_t span = std::max<std::int64_t>(0, checked::sat_sub(*end, *start));
    b.ended_ms = checked::sat_add(*start, std::min(std::max<std::int64_t>(0, *break_ms), span));
  }
  return b;
}

namespace day_rules {

Ruled rule(std::int64_t minute_ms, State state, std::span<const Decided> decided) {
  if (state == State::Meeting || state == State::OnBreak) return {nullptr, state, false};

  const Decided* best = nullptr;
  for (const Decided& d : decided) {
    const auto* away = d.away();
    if (!away || !overlaps(d, minute_ms)) continue;
    if (!best || away->status < best->away()->status) best = &d;
  }
  const AwayStatus status = best ? best->away()->status : AwayStatus::Declined;

  if (state == State::Active) {
    if (best && status == AwayStatus::Approved) return {best, State::Active, true};
    return {nullptr, State::Active, false};
  }

  // Idle or inactive.
  if (best && status == AwayStatus::Approved) return {best, State::Meeting, true};
  // Pending time away waits for its verdict; an approver's break must not
  // pre-empt it.
  if (best && status == AwayStatus::Pending) return {nullptr, state, false};
  for (const Decided& d : decided)
    if (d.is_break() && overlaps(d, minute_ms)) return {&d, State::OnBreak, false};
  return {nullptr, state, false};
}

bool under_meeting(std::int64_t minute_ms, std::span<const Decided> decided) {
  return std::ranges::any_of(decided, [&](const Decided& d) { return d.away() && overlaps(d, minute_ms); });
}

std::vector<MeetingMinute> unrecorded_meeting_minutes(std::span<const Decided> decided,
                                                      const std::function<bool(std::int64_t)>& is_recorded,
                                                      std::int64_t from_ms, std::int64_t to_ms) {
  std::vector<MeetingMinute> out;
  for (const Decided& d : decided) {
    const auto* away = d.away();
    if (!away || away->status != AwayStatus::Approved) continue;
    const std::int64_t stop = std::min(d.end_ms, to_ms);
    for (std::int64_t m = minute_start_ms(std::max(d.start_ms, from_ms)); m < stop;) {
      if (!is_recorded(m)) out.push_back({m, &d});
      const auto next = checked::add<std::int64_t>(m, minute::MINUTE_MS);
      if (!next) break;
      m = *next;
    }
  }
  // Stable, so among entries of one minute the earliest verdict comes first
  // and is the one kept.
  std::ranges::stable_sort(out, {}, &MeetingMinute::minute_ms);
  const auto dup = std::ranges::unique(out, {}, &MeetingMinute::minute_ms);
  out.erase(dup.begin(), dup.end());
  return out;
}

}  // namespace day_rules
}  // namespace tracker_core
