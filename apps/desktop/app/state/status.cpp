#include "apps/desktop/app/state/status.h"

#include <algorithm>
#include <utility>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/state/update_context.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/quick_notes.h"
#include "tracker-core/agent_rules.h"
#include "tracker-core/checked.h"
#include "tracker-core/json.h"
#include "tracker-core/system_words.h"
#include "tracker-macos/mac_impl/permissions.h"
#include "tracker-macos/mac_system.h"

namespace quorvane_lib::state {
namespace {

using json::Out;

// An agent seen longer ago than this no longer names the pause.
constexpr std::int64_t AGENT_FRESH_MS = 10'000;
constexpr std::string_view API_PATH = "/api/desktop";

std::string origin_of(const api::Api& api) {
  std::string base = api.base();
  if (base.ends_with(API_PATH)) base.resize(base.size() - API_PATH.size());
  return base;
}

Permissions permissions_now() {
  using tracker_macos::Permission;
  namespace permissions = tracker_macos::mac_impl::permissions;
  auto& system = tracker_macos::host_system();
  return Permissions{permissions::allowed(system, Permission::InputMonitoring),
                     permissions::allowed(system, Permission::Accessibility),
                     permissions::allowed(system, Permission::ScreenRecording)};
}

// The first tool still to ask about that is not put off past now.
std::optional<std::string> seat_question(const api::AiSeats& seats, const std::map<std::string, std::int64_t>& later,
                                         std::int64_t now) {
  for (const auto& tool : seats.ask) {
    auto it = later.find(tool);
    if (it == later.end() || it->second <= now) return tool;
  }
  return std::nullopt;
}

// Answered tools, then those still to ask about; by tool id, each once (the
// answer wins, as it comes first and the sort is stable).
std::vector<SeatAnswer> seat_list(const api::AiSeats& seats) {
  std::vector<SeatAnswer> list;
  list.reserve(seats.answers.size() + seats.ask.size());
  for (const auto& [tool, answer] : seats.answers) list.push_back({tool, answer});
  for (const auto& tool : seats.ask) list.push_back({tool, std::nullopt});
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.tool_id < b.tool_id; });
  list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.tool_id == b.tool_id; }),
             list.end());
  return list;
}

// The name shown for an agent or web AI site id.
std::optional<std::string> agent_name(const tracker_core::Settings& settings, const std::string& id) {
  if (auto name = tracker_core::agent_rules::agent_name(id)) return std::string(*name);
  for (const auto& site : settings.web_ai_sites)
    if (site.id == id) return site.name;
  return std::nullopt;
}

// Today's worked seconds from the day summary, read again only when the day
// or the database (other than by progress saves) changed.
std::uint32_t worked_base(AppState& app) {
  const std::int64_t day_start = lock(app.engine)->settings().schedule.day_start_ms(app.now_ms());
  const std::int64_t changes = lock(app.store)->change_count();
  {
    auto cache = lock(app.today_cache);
    if (*cache && (*cache)->day_start_ms == day_start && (*cache)->change_count == changes)
      return (*cache)->worked_seconds;
  }
  const store::Today today = app.today();
  const std::uint32_t worked = today.unreadable ? 0 : today.worked_seconds;
  app.today_cache.set(TodayCache{day_start, changes, worked});
  return worked;
}

}  // namespace

void to_json(Out& out, const Permissions& p) {
  out = Out::object();
  out["inputMonitoring"] = p.input_monitoring;
  out["accessibility"] = p.accessibility;
  out["screenRecording"] = p.screen_recording;
}

void to_json(Out& out, const SeatAnswer& seat) {
  out = Out::object();
  out["toolId"] = seat.tool_id;
  out["answer"] = json::or_null(seat.answer);
}

void to_json(Out& out, const Status& s) {
  auto text_or_null = [](const auto& value) { return value ? Out(std::string(to_text(*value))) : Out(nullptr); };
  out = Out::object();
  out["account"] = json::or_null(s.account);
  out["phase"] = s.phase;
  out["sessionStartedMs"] = json::or_null(s.session_started_ms);
  out["breakStartedMs"] = json::or_null(s.break_started_ms);
  out["extraBreak"] = s.extra_break;
  out["meetingStartedMs"] = json::or_null(s.meeting_started_ms);
  out["meetingNote"] = json::or_null(s.meeting_note);
  out["freeBreakLeftMs"] = s.free_break_left_ms;
  out["question"] = json::or_null(s.question);
  out["requests"] = s.requests;
  out["current"] = json::or_null(s.current);
  out["nowMs"] = s.now_ms;
  out["deviceName"] = s.device_name;
  out["system"] = tracker_core::system_key(tracker_core::THIS_SYSTEM);
  out["permissions"] = s.permissions;
  out["server"] = s.server;
  out["sync"] = s.sync;
  out["screenshotsPerHour"] = s.screenshots_per_hour;
  out["unusualChecks"] = s.unusual_checks;
  out["agentWorkMinutes"] = s.agent_work_minutes;
  out["webWaitOn"] = s.web_wait_on;
  out["machineWaitOn"] = s.machine_wait_on;
  out["aiTokenReading"] = s.ai_token_reading;
  out["unusual"] = text_or_null(s.unusual);
  out["unusualSinceMs"] = json::or_null(s.unusual_since_ms);
  out["meetingAutoMinutes"] = s.meeting_auto_minutes;
  out["version"] = s.version;
  out["update"] = json::or_null(s.update);
  out["download"] = json::or_null(s.download);
  out["whatsNew"] = json::or_null(s.whats_new);
  out["projects"] = s.projects;
  out["currentProject"] = json::or_null(s.current_project);
  out["projectRequired"] = s.project_required;
  out["lastProject"] = json::or_null(s.last_project);
  out["projectNote"] = json::or_null(s.project_note);
  out["tasks"] = s.tasks;
  out["currentTask"] = json::or_null(s.current_task);
  out["taskToasts"] = s.task_toasts;
  out["agent"] = json::or_null(s.agent);
  out["lastEmail"] = json::or_null(s.last_email);
  out["prompt"] = json::or_null(s.prompt);
  out["breakEndsMs"] = json::or_null(s.break_ends_ms);
  out["breakIsLunch"] = s.break_is_lunch;
  out["meetingEndsMs"] = json::or_null(s.meeting_ends_ms);
  out["meetingNotes"] = s.meeting_notes;
  out["schedule"] = json::or_null(s.schedule);
  out["timeZone"] = s.time_zone;
  out["country"] = s.country;
  out["clock24"] = s.clock24;
  out["shortcuts"] = s.shortcuts;
  out["noteKey"] = s.note_key;
  out["noteKeyTypes"] = false;
  out["crashReports"] = s.crash_reports;
  out["workedSeconds"] = s.worked_seconds;
  out["pauseCountsFromMs"] = json::or_null(s.pause_counts_from_ms);
  out["promptAskedBefore"] = s.prompt_asked_before;
  out["answered"] = json::or_null(s.answered);
  out["closeHint"] = text_or_null(s.close_hint);
  // Kept as the server sent it; a text that no longer parses shows as none.
  out["tolva"] = s.tolva ? store::detail::parse_any(*s.tolva).value_or(Out(nullptr)) : Out(nullptr);
  out["signedOut"] = json::or_null(s.signed_out);
  out["autoEnded"] = json::or_null(s.auto_ended);
  out["seatQuestion"] = json::or_null(s.seat_question);
  out["aiSeats"] = s.ai_seats;
  out["ownerPlan"] = json::or_null(s.owner_plan);
}

std::string write(const Status& status) { return json::write(Out(status)); }

// Steps that take one lock each come first; then the engine lock is held to
// the end, with the small parts taken inside it in their order, so that the
// engine's values and those parts make one consistent picture.
Status AppState::status() {
  Status s;
  s.free_break_left_ms = free_break_left_ms();
  s.requests = requests();
  {
    auto email = lock(store)->meta<std::string>(store::meta_key::last_email);
    if (email && *email) s.last_email = std::move(**email);
  }
  s.last_project = last_project();
  const std::int64_t now = now_ms();
  s.now_ms = now;
  {
    auto seats = lock(ai_seats);
    auto later = lock(seats_later);
    s.seat_question = seat_question(*seats, *later, now);
    s.ai_seats = seat_list(*seats);
  }
  if (auto plan = break_plan(*this)) {
    s.break_ends_ms = plan->ends_ms;
    s.break_is_lunch = plan->lunch;
  }
  if (auto plan = meeting_plan(*this)) s.meeting_ends_ms = plan->ends_ms;
  const std::uint32_t worked = worked_base(*this);
  std::optional<notes::AutoEnded> auto_ended;
  {
    const std::int64_t day_start = lock(engine)->settings().schedule.day_start_ms(now);
    auto notice = lock(notes.auto_ended);
    if (*notice && (*notice)->day_start_ms == day_start) auto_ended = *notice;
  }
  {
    auto shown = lock(plans.current_prompt);
    s.prompt = *shown;
    if (*shown) s.prompt_asked_before = lock(plans.prompter)->asked_before(**shown);
  }
  s.note_key = store::quick_notes::key_on(*lock(store));

  auto e = lock(engine);
  const tracker_core::Settings& settings = e->settings();
  const auto& span = e->span();
  {
    auto offered = lock(projects);
    s.projects = *offered;
  }
  if (span) {
    for (const auto& p : s.projects)
      if (p.id == span->project_id) {
        s.current_project = p;
        break;
      }
  }
  s.project_required = settings.require_project && !s.projects.empty();
  if (span && span->task_id) {
    auto offered = lock(tasks);
    for (const auto& t : *offered)
      if (t.id == *span->task_id) {
        s.current_task = t;
        break;
      }
  }
  if (e->session() && !e->open_break()) {
    auto seen = lock(last_agent);
    if (*seen && tracker_core::checked::sat_sub(now, (*seen)->seen_ms) <= AGENT_FRESH_MS)
      s.agent = agent_name(settings, (*seen)->id);
  }
  if (auto pause = e->pause(now); pause && (pause->present || s.agent)) s.pause_counts_from_ms = pause->since_ms;
  s.ai_token_reading = reads_agent_logs(settings.ai_token_reading);
  s.whats_new = whats_new(*this);

  auto held_account = lock(account);
  auto held_current = lock(current_state);
  auto held_sync = lock(sync_info);
  auto held_update = lock(updates.status);
  s.account = *held_account;
  s.current = *held_current;
  s.sync = *held_sync;
  s.update = *held_update;
  s.download = updates.download.get();
  auto held_note = lock(project_note);
  auto held_tasks = lock(tasks);
  auto held_meeting_notes = lock(plans.meeting_notes);
  auto held_answered = lock(answered);
  auto held_hint = lock(close_hint);
  auto held_tolva = lock(tolva);
  s.project_note = *held_note;
  s.tasks = *held_tasks;
  s.meeting_notes = *held_meeting_notes;
  s.answered = *held_answered;
  s.close_hint = *held_hint;
  s.tolva = *held_tolva;
  s.signed_out = notes.signed_out.get();
  auto held_owner_plan = lock(owner_plan);
  s.owner_plan = *held_owner_plan;

  if (const auto& session = e->session()) s.session_started_ms = session->started_ms;
  if (const auto& open = e->open_break()) {
    s.break_started_ms = open->started_ms;
    s.extra_break = open->request_id.has_value();
  }
  if (const auto& meeting = e->meeting()) {
    s.meeting_started_ms = meeting->started_ms;
    s.meeting_note = meeting->note;
  }
  s.phase = !e->session()         ? tracker_core::Phase::NotWorking
            : e->open_break()     ? tracker_core::Phase::OnBreak
            : e->meeting()        ? tracker_core::Phase::InMeeting
                                  : tracker_core::Phase::Working;
  s.question = e->away_question();
  if (e->session()) {
    if (const auto& period = e->open_unusual()) {
      s.unusual = period->reason;
      s.unusual_since_ms = period->started;
    }
  }
  s.screenshots_per_hour = settings.screenshots_per_hour;
  s.unusual_checks = settings.unusual_activity_checks;
  s.agent_work_minutes = settings.agent_work_minutes;
  s.web_wait_on = settings.web_wait_on(now);
  s.machine_wait_on = settings.machine_wait_on(now);
  s.meeting_auto_minutes = settings.meeting_auto_minutes;
  s.schedule = settings.schedule.today(now);
  s.time_zone = settings.schedule.time_zone.name();
  s.country = settings.country;
  s.clock24 = settings.clock24;
  s.permissions = permissions_now();
  s.worked_seconds = tracker_core::checked::sat_add(worked, e->worked_seconds_in_progress(now));
  if (!e->session()) s.auto_ended = std::move(auto_ended);

  s.device_name = device_name;
  s.server = origin_of(api);
  s.version = version;
  s.task_toasts = plans.task_toasts.load();
  s.shortcuts = plans.shortcuts.load();
  s.crash_reports = plans.crash_reports.load();
  return s;
}

}  // namespace quorvane_lib::state
