#include "apps/desktop/app/state/records.h"

#include <algorithm>

#include "apps/desktop/app/store/store.h"
#include "tracker-core/json.h"
#include "tracker-core/json_records.h"

namespace quorvane_lib::state {
namespace {

using json::Out;
using json::Reader;
using json::is_record;
using json::done;

}  // namespace

bool read_json(json::Value v, Account& out, std::string& err) {
  if (!is_record(v, "Account", err)) return false;
  Reader r(v);
  r.required("user", out.user)
      .optional("team", out.team)
      .optional("approver", out.approver)
      .required("needsConsent", out.needs_consent)
      .optional("dashboardUrl", out.dashboard_url);
  return done(r, err);
}

void to_json(Out& out, const Account& a) {
  out = Out::object();
  out["user"] = a.user;
  out["team"] = json::or_null(a.team);
  out["approver"] = json::or_null(a.approver);
  out["needsConsent"] = a.needs_consent;
  out["dashboardUrl"] = json::or_null(a.dashboard_url);
}

void Picks::pick(const std::optional<std::string>& project_id) {
  last = project_id;
  if (!project_id) return;
  std::erase(recent, *project_id);
  recent.insert(recent.begin(), *project_id);
  if (recent.size() > MAX_RECENT) recent.resize(MAX_RECENT);
}

bool read_json(json::Value v, Picks& out, std::string& err) {
  if (!is_record(v, "Picks", err)) return false;
  Reader r(v);
  r.optional("last", out.last).required("recent", out.recent);
  return done(r, err);
}

void to_json(Out& out, const Picks& p) {
  out = Out::object();
  out["last"] = json::or_null(p.last);
  out["recent"] = p.recent;
}

void to_json(Out& out, const BackOnPlan& b) {
  out = Out::object();
  out["kind"] = b.kind;
  out["fromMs"] = json::or_null(b.from_ms);
  out["toMs"] = b.to_ms;
}

void SyncInfo::count_waiting(store::Store& store) {
  if (auto minutes = store.waiting_minutes()) {
    waiting_minutes = minutes->count;
    oldest_waiting_ms = minutes->oldest_ms;
  } else {
    waiting_minutes = 0;
    oldest_waiting_ms.reset();
  }
  auto notes = store.waiting_quick_notes();
  waiting_notes = notes ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*notes, UINT32_MAX)) : 0;
  if (save_failed) {
    all_sent = false;
  } else {
    auto waiting = store.has_waiting();
    all_sent = waiting && !*waiting;
  }
}

void SyncInfo::note_save_failed() {
  all_sent = false;
  save_failed = true;
  problem = std::string(DISK_PROBLEM);
}

void to_json(Out& out, const SyncInfo& s) {
  out = Out::object();
  out["lastSyncedMs"] = json::or_null(s.last_synced_ms);
  out["lastSentMs"] = json::or_null(s.last_sent_ms);
  out["waitingMinutes"] = s.waiting_minutes;
  out["oldestWaitingMs"] = json::or_null(s.oldest_waiting_ms);
  out["waitingNotes"] = s.waiting_notes;
  out["allSent"] = s.all_sent;
  out["problem"] = json::or_null(s.problem);
  out["problemKind"] = json::or_null(s.problem_kind);
  out["back"] = json::or_null(s.back);
  out["offlineSinceMs"] = json::or_null(s.offline_since_ms);
}

std::string_view to_text(CloseHint hint) {
  switch (hint) {
    case CloseHint::Note: return "note";
    case CloseHint::Ask: return "ask";
  }
  return "note";
}

}  // namespace quorvane_lib::state
