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
#include "tracker-macos/mac_impl/skips.h"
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

std::optional<std::string> setup_text(tracker_macos::PermissionSetup setup) {
  using tracker_macos::PermissionSetup;
  switch (setup) {
    case PermissionSetup::None: return std::nullopt;
    case PermissionSetup::Install: return "install";
    case PermissionSetup::NextLogin: return "nextLogin";
    case PermissionSetup::ExtensionsOff: return "extensionsOff";
    case PermissionSetup::VersionUnknown: return "versionUnknown";
    case PermissionSetup::VersionOld: return "versionOld";
    case PermissionSetup::Failed: return "failed";
  }
  return std::nullopt;
}

Permissions permissions_now() {
  using tracker_macos::Permission;
  namespace permissions = tracker_macos::mac_impl::permissions;
  auto& system = tracker_macos::host_system();
  return Permissions{permissions::allowed(system, Permission::InputMonitoring),
                     permissions::allowed(system, Permission::Accessibility),
                     permissions::allowed(system, Permission::ScreenRecording),
                     setup_text(permissions::setup(system, Permission::ScreenRecording))};
}

ScreenshotSkips screenshot_skips_now(const tracker_macos::mac_impl::skips::Record& record) {
  namespace skips = tracker_macos::mac_impl::skips;
  const auto tally = record.tally();
  ScreenshotSkips out;
  for (std::size_t i = 0; i < skips::CAUSES; ++i) {
    if (tally.counts[i] == 0) continue;
    out.counts.emplace_back(std::string(skips::key(static_cast<skips::Cause>(i))), tally.counts[i]);
  }
  out.stopped = skips::stopped(tally, tracker_macos::host_system().mono_ns());
  return out;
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
  out["gnomeExtension"] = json::or_null(p.gnome_extension);
}

void to_json(Out& out, const ScreenshotSkips& skips) {
  out = Out::object();
  Out counts = Out::object();
  for (const auto& [cause, count] : skips.counts) counts[cause] = count;
  out["counts"] = std::move(counts);
  out["stopped"] = json::or_null(skips.stopped);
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
  out["hotKeys"] = std::string(to_text(s.hot_keys));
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
  out["screenshotSkips"] = s.screenshot_skips;
}

std::string write(const Status& status) { return json::write(Out(status)); }

Status status_of(const tracker_core::Engine& e, StatusParts parts) {
  Status s = std::move(parts.shown);
  const std::int64_t now = parts.now_ms;
  const tracker_core::Settings& settings = e.settings();
  const auto& session = e.session();
  const auto& span = e.span();
  s.now_ms = now;
  s.seat_question = seat_question(parts.ai_seats, parts.seats_later, now);
  s.ai_seats = seat_list(parts.ai_seats);

  if (span) {
    const auto project = std::ranges::find(s.projects, span->project_id, &api::ProjectOption::id);
    if (project != s.projects.end()) s.current_project = *project;
  }
  s.project_required = settings.require_project && !s.projects.empty();
  if (span && span->task_id) {
    const auto task = std::ranges::find(s.tasks, *span->task_id, &api::TaskOption::id);
    if (task != s.tasks.end()) s.current_task = *task;
  }
  const auto& seen = parts.last_agent;
  if (session && !e.open_break() && seen && tracker_core::checked::sat_sub(now, seen->seen_ms) <= AGENT_FRESH_MS)
    s.agent = agent_name(settings, seen->id);
  if (auto pause = e.pause(now); pause && (pause->present || s.agent)) s.pause_counts_from_ms = pause->since_ms;
  s.ai_token_reading = settings.ai_token_reading && parts.agent_logs_allowed;

  if (session) s.session_started_ms = session->started_ms;
  if (const auto& open = e.open_break()) {
    s.break_started_ms = open->started_ms;
    s.extra_break = open->request_id.has_value();
  }
  if (const auto& meeting = e.meeting()) {
    s.meeting_started_ms = meeting->started_ms;
    s.meeting_note = meeting->note;
  }
  s.phase = !session           ? tracker_core::Phase::NotWorking
            : e.open_break()   ? tracker_core::Phase::OnBreak
            : e.meeting()      ? tracker_core::Phase::InMeeting
                               : tracker_core::Phase::Working;
  s.question = e.away_question();
  if (const auto& period = e.open_unusual(); session && period) {
    s.unusual = period->reason;
    s.unusual_since_ms = period->started;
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
  s.worked_seconds = tracker_core::checked::sat_add(parts.worked_before, e.worked_seconds_in_progress(now));
  const auto& notice = parts.auto_ended;
  if (!session && notice && notice->day_start_ms == settings.schedule.day_start_ms(now)) s.auto_ended = notice;
  return s;
}

namespace {

// The parts status reads with one lock at a time, before the engine's.
void read_apart(AppState& app, StatusParts& parts, StatusFor for_whom) {
  Status& s = parts.shown;
  s.free_break_left_ms = app.free_break_left_ms();
  s.requests = app.requests();
  {
    auto email = lock(app.store)->meta<std::string>(store::meta_key::last_email);
    if (email && *email) s.last_email = std::move(**email);
  }
  s.last_project = app.last_project();
  {
    auto seats = lock(app.ai_seats);
    auto later = lock(app.seats_later);
    parts.ai_seats = *seats;
    parts.seats_later = *later;
  }
  if (auto plan = break_plan(app)) {
    s.break_ends_ms = plan->ends_ms;
    s.break_is_lunch = plan->lunch;
  }
  if (auto plan = meeting_plan(app)) s.meeting_ends_ms = plan->ends_ms;
  parts.worked_before = worked_base(app);
  parts.auto_ended = app.notes.auto_ended.get();
  {
    auto shown = lock(app.plans.current_prompt);
    s.prompt = *shown;
    if (*shown) s.prompt_asked_before = lock(app.plans.prompter)->asked_before(**shown);
  }
  s.note_key = store::quick_notes::key_on(*lock(app.store));
  if (for_whom == StatusFor::Page) {
    s.permissions = permissions_now();
    s.screenshot_skips = screenshot_skips_now(*app.screenshot_skips);
  }
  s.device_name = app.device_name;
  s.server = origin_of(app.api);
  s.version = app.version;
  s.task_toasts = app.plans.task_toasts.load();
  s.shortcuts = app.plans.shortcuts.load();
  s.hot_keys = app.hot_key_reach.load();
  s.crash_reports = app.plans.crash_reports.load();
}

// The parts status reads while it holds the engine's lock, so that they and
// the engine make one consistent picture: first those that take one lock
// each, then the small parts held together, taken in their order.
void read_with_engine(AppState& app, StatusParts& parts) {
  Status& s = parts.shown;
  s.projects = app.projects.get();
  parts.last_agent = app.last_agent.get();
  parts.agent_logs_allowed = app.reads_agent_logs(true);
  s.whats_new = whats_new(app);

  auto held_account = lock(app.account);
  auto held_current = lock(app.current_state);
  auto held_sync = lock(app.sync_info);
  auto held_update = lock(app.updates.status);
  s.account = *held_account;
  s.current = *held_current;
  s.sync = *held_sync;
  s.update = *held_update;
  s.download = app.updates.download.get();
  auto held_note = lock(app.project_note);
  auto held_tasks = lock(app.tasks);
  auto held_meeting_notes = lock(app.plans.meeting_notes);
  auto held_answered = lock(app.answered);
  auto held_hint = lock(app.close_hint);
  auto held_tolva = lock(app.tolva);
  s.project_note = *held_note;
  s.tasks = *held_tasks;
  s.meeting_notes = *held_meeting_notes;
  s.answered = held_answered->shown();
  s.close_hint = *held_hint;
  s.tolva = *held_tolva;
  s.signed_out = app.notes.signed_out.get();
  s.owner_plan = app.owner_plan.get();
}

}  // namespace

Status AppState::status(StatusFor for_whom) {
  StatusParts parts;
  parts.now_ms = now_ms();
  read_apart(*this, parts, for_whom);
  auto e = lock(engine);
  read_with_engine(*this, parts);
  return status_of(*e, std::move(parts));
}

}  // namespace quorvane_lib::state
