#include "apps/desktop/app/tray/tray.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/window/window.h"
#include "tracker-core/checked.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::tray {

namespace {

namespace json = tracker_core::json;
using tracker_core::Phase;

constexpr std::string_view LOG_TARGET = "quorvane_lib::tray";
constexpr std::int64_t MINUTE_MS = 60'000;

// Whole minutes from start to now; 0 without a start or before it.
std::uint64_t elapsed_minutes(std::int64_t now_ms, std::optional<std::int64_t> start_ms) {
  if (!start_ms) return 0;
  const auto diff = tracker_core::checked::sub(now_ms, *start_ms);
  if (!diff || *diff < 0) return 0;
  return static_cast<std::uint64_t>(*diff / MINUTE_MS);
}

std::string name_key(std::string_view name) {
  return tracker_core::unicode::lower(tracker_core::unicode::trim(name));
}

std::string current_label(const TrayStatus& status, const std::vector<api::ProjectOption>& projects) {
  if (!status.current_project) return "Automatic";
  const auto& current = *status.current_project;
  const std::string key = name_key(current.name);
  const bool shared = std::any_of(projects.begin(), projects.end(), [&](const api::ProjectOption& p) {
    return p.id != current.id && name_key(p.name) == key;
  });
  return shared ? with_place(current) : current.name;
}

Entry break_entry(const TrayStatus& status) {
  const std::int64_t left = status.free_break_left_ms;
  if (left < MINUTE_MS) return Entry{"ask-for-break", "Take a Break…", std::nullopt};
  std::vector<Child> children;
  if (left >= 16 * MINUTE_MS) children.push_back({"break:15", "15 min", std::nullopt});
  if (left >= 31 * MINUTE_MS) children.push_back({"break:30", "30 min", std::nullopt});
  children.push_back(
      {"break:lunch", "Lunch (" + duration_text(static_cast<std::uint64_t>(left / MINUTE_MS)) + ")", std::nullopt});
  children.push_back({"break:none", "No limit", std::nullopt});
  if (status.approved_request) children.push_back({"approved:" + *status.approved_request, "Approved break", std::nullopt});
  return Entry{"take-break", "Take a Break", std::move(children)};
}

std::optional<Entry> project_entry(const TrayStatus& status, const std::vector<api::ProjectOption>& projects) {
  if (projects.empty()) return std::nullopt;
  std::vector<Child> children;
  const auto& current = status.current_project;
  if (!status.project_required) {
    children.push_back({"project-automatic", "Automatic (company rules)", !current.has_value()});
  }
  const std::size_t n = std::min(projects.size(), MAX_PROJECTS);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = projects[i];
    children.push_back({"project:" + p.id, with_place(p), current && current->id == p.id});
  }
  return Entry{"working-on", "Working on: " + current_label(status, projects), std::move(children)};
}

// The minutes of a "break:" id: an unsigned 32-bit decimal number, a
// leading "+" allowed; none otherwise.
std::optional<std::uint32_t> break_minutes(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

void report_if_refused(ShellPort& shell, const actions::Result& result) {
  if (!result) report(shell, result.error());
}

void quit_or_end(const Clicks& c) {
  if (c.app->is_working()) {
    actions::end_work_and_quit(c.shell, c.app, c.quit_tasks);
  } else {
    report_if_refused(c.shell, actions::quit(c.shell, c.app, c.quit_tasks));
  }
}

void open_page(ShellPort& shell, std::string_view page) {
  shell.emit("open-page", json::write(json::Out(std::string(page))));
}

void more_click(const Clicks& c, std::string_view rest) {
  if (!c.app) return;
  static constexpr std::string_view PAGES[] = {"today",   "recorded",    "this-mac", "whats-new",
                                               "updates", "preferences", "sign-out"};
  if (std::find(std::begin(PAGES), std::end(PAGES), rest) != std::end(PAGES)) {
    open_page(c.shell, rest);
    return;
  }
  auto website = [&](std::string_view page) {
    if (c.open_website) report_if_refused(c.shell, c.open_website(page));
  };
  if (rest == "week") return website("timesheet");
  if (rest == "notes") return website("notes");
  if (rest == "help") return website("help");
  if (rest == "note") return c.note.open(c.shell);
  if (rest == "update-now") {
    auto& updates = c.app->updates;
    const std::int64_t wall = std::max<std::int64_t>(c.app->clock().wall_ms(), 0);
    updates.asked_ms.store(tracker_core::checked::sat_add(wall, c.app->clock_offset_ms.load()));
    updates.act_now.store(true);
    updates.task_wake.set();
    return;
  }
  if (rest == "quit") return quit_or_end(c);
}

}  // namespace

TrayStatus from_status(const state::Status& s) {
  TrayStatus t;
  t.phase = s.phase;
  t.now_ms = s.now_ms;
  t.worked_seconds = s.worked_seconds;
  t.break_started_ms = s.break_started_ms;
  t.break_ends_ms = s.break_ends_ms;
  t.break_is_lunch = s.break_is_lunch;
  t.extra_break = s.extra_break;
  t.meeting_started_ms = s.meeting_started_ms;
  t.sync_problem = s.sync.problem_kind.has_value();
  t.signed_in = s.account.has_value();
  t.needs_consent = s.account && s.account->needs_consent;
  t.free_break_left_ms = s.free_break_left_ms;
  for (const auto& r : s.requests) {
    if (r.kind == tracker_core::RequestKind::ExtraBreak && r.status == "approved" && !r.used) {
      t.approved_request = r.id;
      break;
    }
  }
  t.current_project = s.current_project;
  t.project_required = s.project_required;
  return t;
}

std::expected<TrayStatus, std::string> read_status(std::string_view status_json) {
  json::Document doc;
  auto root = doc.parse(status_json);
  if (!root) return std::unexpected(root.error().message);
  json::Reader r(*root);
  TrayStatus t;
  std::string phase;
  std::optional<json::Value> account;
  std::optional<json::Value> sync;
  std::optional<json::Value> requests;
  r.required("phase", phase)
      .optional("nowMs", t.now_ms)
      .optional("workedSeconds", t.worked_seconds)
      .optional("breakStartedMs", t.break_started_ms)
      .optional("breakEndsMs", t.break_ends_ms)
      .optional("breakIsLunch", t.break_is_lunch)
      .optional("extraBreak", t.extra_break)
      .optional("meetingStartedMs", t.meeting_started_ms)
      .optional("freeBreakLeftMs", t.free_break_left_ms)
      .optional("currentProject", t.current_project)
      .optional("projectRequired", t.project_required);
  if (r.ok()) {
    account = r.find("account");
    sync = r.find("sync");
    requests = r.find("requests");
  }
  if (!r.ok()) return std::unexpected(r.error());
  const auto parsed = tracker_core::parse_phase(phase);
  if (!parsed) return std::unexpected("an unknown phase");
  t.phase = *parsed;
  if (account && account->is_object()) {
    t.signed_in = true;
    json::Reader a(*account);
    a.optional("needsConsent", t.needs_consent);
    if (!a.ok()) return std::unexpected(a.error());
  }
  if (sync && sync->is_object()) {
    json::Reader s(*sync);
    auto kind = s.find("problemKind");
    t.sync_problem = kind && !kind->is_null();
  }
  if (requests && requests->is_array()) {
    for (json::Value item : requests->get_array()) {
      json::Reader q(item);
      std::string id, kind, status;
      bool used = false;
      q.optional("id", id).optional("kind", kind).optional("status", status).optional("used", used);
      if (q.ok() && kind == "extra_break" && status == "approved" && !used) {
        t.approved_request = id;
        break;
      }
    }
  }
  return t;
}

std::string duration_text(std::uint64_t minutes) {
  if (minutes <= 59) return std::to_string(minutes) + " min";
  const std::uint64_t hours = minutes / 60;
  const std::uint64_t rest = minutes % 60;
  if (rest == 0) return std::to_string(hours) + " h";
  return std::to_string(hours) + " h " + std::to_string(rest) + " min";
}

std::string status_line(const TrayStatus& s) {
  switch (s.phase) {
    case Phase::NotWorking: return "Not working · nothing is recorded";
    case Phase::Working: return "Working · " + duration_text(s.worked_seconds / 60) + " today";
    case Phase::OnBreak:
      if (s.break_is_lunch && s.break_ends_ms) {
        if (s.now_ms >= *s.break_ends_ms) return "Lunch · over";
        const std::int64_t left = tracker_core::checked::sat_sub(*s.break_ends_ms, s.now_ms);
        const std::int64_t minutes = tracker_core::checked::sat_add<std::int64_t>(left, MINUTE_MS - 1) / MINUTE_MS;
        return "Lunch · " + duration_text(static_cast<std::uint64_t>(minutes)) + " left";
      }
      if (s.break_is_lunch) return "Lunch · " + duration_text(elapsed_minutes(s.now_ms, s.break_started_ms));
      if (s.extra_break) return "Extra break · " + duration_text(elapsed_minutes(s.now_ms, s.break_started_ms));
      return "On a break · " + duration_text(elapsed_minutes(s.now_ms, s.break_started_ms));
    case Phase::InMeeting:
      return "In a meeting · " + duration_text(elapsed_minutes(s.now_ms, s.meeting_started_ms));
  }
  return {};
}

std::string tooltip(const TrayStatus& s) {
  std::string text = std::string(PRODUCT) + " · " + status_line(s);
  if (s.sync_problem) text += "\n" + std::string(NOT_REACHING);
  return text;
}

std::string quit_label(Phase phase) { return phase == Phase::NotWorking ? "Quit" : "End Work & Quit"; }

std::string with_place(const api::ProjectOption& p) {
  if (!p.space && !p.client) return p.name;
  std::string place;
  if (p.space) place = *p.space;
  if (p.client) {
    if (!place.empty()) place += " · ";
    place += *p.client;
  }
  return p.name + " (" + place + ")";
}

std::vector<Entry> action_entries(const TrayStatus& s, const std::vector<api::ProjectOption>& projects) {
  std::vector<Entry> out;
  switch (s.phase) {
    case Phase::NotWorking:
      if (s.signed_in && !s.needs_consent) out.push_back({"work", "Start Work", std::nullopt});
      break;
    case Phase::Working:
      if (auto p = project_entry(s, projects)) out.push_back(std::move(*p));
      out.push_back(break_entry(s));
      out.push_back({"meeting", "Start Meeting…", std::nullopt});
      out.push_back({"end", "End Work", std::nullopt});
      break;
    case Phase::OnBreak:
      out.push_back({"back", "Back to Work", std::nullopt});
      out.push_back({"end", "End Work", std::nullopt});
      break;
    case Phase::InMeeting:
      if (auto p = project_entry(s, projects)) out.push_back(std::move(*p));
      out.push_back({"back", "Back to Work", std::nullopt});
      out.push_back({"end", "End Work", std::nullopt});
      break;
  }
  return out;
}

menu::Menu fixed_menu() {
  return {menu::MenuItem::item("status", "Not working", menu::MenuItem::Enabled::No), menu::MenuItem::separator(),
          menu::MenuItem::item("open", "Open Quorvane"),        menu::MenuItem::item("note", "Quick note…"),
          menu::MenuItem::separator(),                          menu::MenuItem::item("quit", "Quit")};
}

menu::Menu action_items(const std::vector<Entry>& entries) {
  menu::Menu out;
  for (const auto& e : entries) {
    if (!e.children) {
      out.push_back(menu::MenuItem::item(e.id, e.label));
      continue;
    }
    menu::Menu children;
    for (const auto& c : *e.children) {
      children.push_back(c.tick ? menu::MenuItem::check(c.id, c.label, *c.tick) : menu::MenuItem::item(c.id, c.label));
    }
    out.push_back(menu::MenuItem::submenu(e.id, e.label, std::move(children)));
  }
  if (!out.empty()) out.push_back(menu::MenuItem::separator());
  return out;
}

// --- Tray -----------------------------------------------------------------

Tray::Tray(ShellPort& shell, TrayIcon& icon, std::shared_ptr<state::AppState> app)
    : shell_(shell), icon_(icon), app_(std::move(app)) {}

void Tray::refresh(const TrayStatus& status) {
  {
    std::string line = status_line(status);
    std::string quit = quit_label(status.phase);
    std::lock_guard texts_lock(texts_mutex_);
    if (line != shown_status_) {
      icon_.set_status_text(line);
      shown_status_ = std::move(line);
    }
    if (quit != shown_quit_) {
      icon_.set_quit_text(quit);
      shown_quit_ = std::move(quit);
    }
  }
  if (app_) {
    auto entries = action_entries(status, app_->projects_by_recent_use());
    bool same = false;
    {
      std::lock_guard lock(actions_mutex_);
      same = shown_actions_ && *shown_actions_ == entries;
    }
    if (!same) shell_.post([this, entries = std::move(entries)]() mutable { rebuild_actions(std::move(entries)); });
  }
  const std::string tip = tooltip(status);
  std::lock_guard tip_lock(tooltip_mutex_);
  if (tip != shown_tooltip_) {
    (void)icon_.set_tooltip(tip);
    shown_tooltip_ = tip;
  }
  std::lock_guard image_lock(image_mutex_);
  if (shown_phase_ != status.phase) {
    (void)icon_.set_image(status.phase);
    shown_phase_ = status.phase;
  }
}

void Tray::refresh_json(std::string_view status_json) {
  auto status = read_status(status_json);
  if (!status) {
    tracker_core::log::warn(LOG_TARGET, "Couldn't read the status for the tray: " + status.error());
    return;
  }
  refresh(*status);
}

void Tray::rebuild_actions(std::vector<Entry> entries) {
  std::lock_guard lock(actions_mutex_);
  if (shown_actions_ && *shown_actions_ == entries) return;
  shown_actions_.reset();
  if (auto shown = icon_.show_actions(action_items(entries)); !shown) {
    tracker_core::log::warn(LOG_TARGET, "Couldn't show the actions in the tray menu: " + shown.error());
    return;
  }
  shown_actions_ = std::move(entries);
}

void Tray::restore_ticks() {
  std::lock_guard lock(actions_mutex_);
  if (shown_actions_) icon_.restore_ticks();
}

// --- Clicks ---------------------------------------------------------------

void on_menu(const Clicks& c, std::string_view id) {
  if (id.starts_with("more:")) return more_click(c, id.substr(5));
  if (id == "open") return window::show(c.shell);
  if (id == "note") return c.note.open(c.shell);
  if (!c.app) return;
  auto& app = *c.app;
  if (id == "quit") return quit_or_end(c);
  if (id == "work") return report_if_refused(c.shell, actions::start_work_from_tray(c.shell, app));
  if (id == "end") return actions::end_work(c.shell, app);
  if (id == "back") {
    bool meeting = false;
    {
      auto engine = base::lock(app.engine);
      meeting = engine->session() && !engine->open_break() && engine->meeting();
    }
    return meeting ? actions::end_meeting(c.shell, app) : actions::back_to_work(c.shell, app);
  }
  if (id == "meeting" || id == "ask-for-break") {
    window::show(c.shell);
    return open_page(c.shell, id == "meeting" ? "meeting" : "break");
  }
  auto restore = [&] {
    if (c.tray) c.tray->restore_ticks();
  };
  if (id == "project-automatic") {
    report_if_refused(c.shell, actions::set_project(c.shell, app, std::nullopt, std::nullopt));
    return restore();
  }
  if (id.starts_with("project:")) {
    report_if_refused(c.shell, actions::set_project(c.shell, app, std::string(id.substr(8)), std::nullopt));
    return restore();
  }
  if (id.starts_with("approved:")) {
    return report_if_refused(c.shell, actions::take_approved_break(c.shell, app, id.substr(9)));
  }
  if (id == "break:none") return report_if_refused(c.shell, actions::take_break(c.shell, app, std::nullopt, actions::Lunch::No));
  if (id == "break:lunch") {
    // The free time may have run out since the menu was built: a lunch of
    // no whole minute would have no end, so it is refused as the lunch
    // reminder refuses it.
    const std::int64_t free = app.free_break_left_ms();
    if (free < MINUTE_MS) return report(c.shell, actions::break_used_up(app));
    const auto minutes = static_cast<std::uint32_t>(std::min<std::int64_t>(free / MINUTE_MS, UINT32_MAX));
    return report_if_refused(c.shell, actions::take_break(c.shell, app, minutes, actions::Lunch::Yes));
  }
  if (id.starts_with("break:")) {
    return report_if_refused(c.shell, actions::take_break(c.shell, app, break_minutes(id.substr(6)), actions::Lunch::No));
  }
}

void report(ShellPort& shell, std::string_view message) { shell.report(message); }

void hint_seen(state::AppState& app) {
  auto store = base::lock(app.store);
  if (auto done = store->set_meta(store::meta_key::close_hint_seen, true); !done) {
    tracker_core::log::warn(LOG_TARGET, "Couldn't keep that the window said where the app goes: " + done.error().text());
  }
}

void close_window(ShellPort& shell, state::AppState* app) {
  // With no panel to show the tray icon, a hidden window could come back
  // only by starting the program again: it is minimised instead, and a hint
  // about the tray has nothing to point at.
  if (!shell.tray_shown()) {
    if (app && std::exchange(*base::lock(app->close_hint), std::nullopt)) actions::publish(shell, *app);
    return window::minimize(shell);
  }
  if (!app) return window::hide(shell);
  std::optional<state::CloseHint> had;
  {
    auto hint = base::lock(app->close_hint);
    had = std::exchange(*hint, std::nullopt);
  }
  if (had) {
    hint_seen(*app);
    actions::publish(shell, *app);
    return window::hide(shell);
  }
  std::optional<bool> seen;
  {
    auto store = base::lock(app->store);
    if (auto read = store->meta<bool>(store::meta_key::close_hint_seen)) seen = *read;
  }
  if (seen.value_or(false)) return window::hide(shell);
  base::lock(app->close_hint)->emplace(state::CloseHint::Note);
  actions::publish(shell, *app);
}

void keep_by_clock(ShellPort& shell, state::AppState* app, bool keep) {
  if (!app) return;
  if (keep) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The desktop decides where a status icon sits; nothing here can pin it.
    if (!ec && !exe.empty()) tracker_core::log::warn(LOG_TARGET, "Couldn't put the tray icon next to the clock");
  }
  {
    auto store = base::lock(app->store);
    if (auto done = store->set_meta(store::meta_key::tray_by_clock, keep); !done) {
      tracker_core::log::warn(LOG_TARGET, "Couldn't keep the answer about the tray icon: " + done.error().text());
    }
  }
  base::lock(app->close_hint)->reset();
  hint_seen(*app);
  actions::publish(shell, *app);
  window::hide(shell);
}

}  // namespace quorvane_lib::tray
