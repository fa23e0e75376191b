#include "apps/desktop/app/actions/actions.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/state/update_context.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/quick_notes.h"
#include "apps/desktop/app/updates/updates.h"
#include "tracker-core/checked.h"
#include "tracker-core/log.h"
#include "tracker-core/system_words.h"
#include "tracker-core/threads.h"
#include "tracker-core/try.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::actions {
namespace {

using base::lock;
using tracker_core::Change;
namespace log = tracker_core::log;

constexpr std::string_view LOG_TARGET = "quorvane_lib::actions";
constexpr tracker_core::SystemText SHUTTING_DOWN{
    .on_mac = "Work ended because Windows is shutting down",
    .on_windows = "Work ended because Windows is shutting down",
    .on_linux = "Work ended because the system is shutting down",
};
constexpr std::int64_t MINUTE_MS = 60'000;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

bool blank(std::string_view text) { return tracker_core::unicode::trim(text).empty(); }

// "the owner" when the account's approver is exactly "owner".
std::string approver_word(AppState& app) {
  auto account = lock(app.account);
  return *account && (*account)->approver == "owner" ? "the owner" : "your manager";
}

// The engine call every action makes: now is read under the lock.
template <class F>
std::vector<Change> with_engine(AppState& app, F&& call) {
  auto engine = lock(app.engine);
  return call(*engine, app.now_ms());
}

// The end of work for the update task: it may install now.
void note_work_ended(AppState& app) {
  app.updates.work_ended_ms.store(app.now_ms());
  app.updates.act_now.store(true);
  app.updates.task_wake.set();
}

void spawn(const QuitTasks& tasks, std::function<void()> task) {
  tracker_core::threads::spawn(tasks.spawn, "quit", std::move(task));
}

}  // namespace

void publish(ShellPort& shell, AppState& app) {
  // No page in view: the shell has noted the missed status and asks for a
  // fresh one when a page is back, so only the tray is told now.
  if (!shell.status_seen()) return shell.refresh_tray(state::write(app.status(state::StatusFor::TrayAlone)));
  const std::string status = state::write(app.status());
  shell.emit("status", status);
  shell.refresh_tray(status);
}

void after_change(ShellPort& shell, AppState& app, std::span<const Change> changes) {
  app.record(changes);
  if (!app.is_working()) {
    app.current_state.set(std::nullopt);
    app.last_agent.set(std::nullopt);
  }
  app.project_note.set(std::nullopt);
  app.wake.set();
  app.sync_wake.set();
  publish(shell, app);
}

Result check_project(AppState& app, const std::optional<std::string>& project_id) {
  if (project_id) {
    if (!app.project(*project_id)) return refuse(PROJECT_GONE);
    return {};
  }
  if (app.project_required()) return refuse(PROJECT_NEEDED);
  return {};
}

Result check_task(AppState& app, const std::optional<std::string>& project_id,
                  const std::optional<std::string>& task_id) {
  if (!task_id) return {};
  if (!project_id) return refuse(TASK_WITHOUT_PROJECT);
  if (!app.has_task(*project_id, *task_id)) return refuse(TASK_GONE);
  return {};
}

Result start_work(ShellPort& shell, AppState& app, std::optional<std::string> project_id,
                  std::optional<std::string> task_id) {
  {
    auto account = lock(app.account);
    if (!*account) return refuse(SIGN_IN_FIRST);
    if ((*account)->needs_consent) return refuse(CONSENT_FIRST);
  }
  TRY(check_project(app, project_id));
  TRY(check_task(app, project_id, task_id));
  const auto changes = with_engine(
      app, [&](tracker_core::Engine& e, std::int64_t now) { return e.start_work(now, project_id, task_id); });
  if (!changes.empty()) {
    app.remember_pick(project_id);
    app.forget_auto_end();
    app.updates.work_ended_ms.store(0);
    app.updates.woke_ms.store(0);
    app.updates.asked_ms.store(0);
    state::dismiss_whats_new(app);
    app.full_answer.ask();
  }
  after_change(shell, app, changes);
  return {};
}

Result start_work_from_tray(ShellPort& shell, AppState& app) {
  auto project = app.last_project();
  if (!project && app.project_required()) {
    shell.show();
    return {};
  }
  return start_work(shell, app, std::move(project), std::nullopt);
}

Result set_project(ShellPort& shell, AppState& app, std::optional<std::string> project_id,
                   std::optional<std::string> task_id) {
  TRY(check_project(app, project_id));
  TRY(check_task(app, project_id, task_id));
  app.remember_pick(project_id);
  const auto changes = with_engine(
      app, [&](tracker_core::Engine& e, std::int64_t now) { return e.set_project(now, project_id, task_id); });
  after_change(shell, app, changes);
  return {};
}

std::string break_used_up(AppState& app) {
  bool owner = false;
  bool approver_owner = false;
  {
    auto account = lock(app.account);
    owner = *account && (*account)->user.role == "owner";
    approver_owner = *account && (*account)->approver == "owner";
  }
  if (owner)
    return "Your free break time for today is used up. Take a Break in the window starts another: yours are approved "
           "at once.";
  return std::string("Your free break time for today is used up. Ask ") +
         (approver_owner ? "the owner" : "your manager") + " for a break, or take an urgent break.";
}

Result take_break(ShellPort& shell, AppState& app, std::optional<std::uint32_t> minutes, Lunch lunch) {
  if (app.free_break_left_ms() < 1) return std::unexpected(break_used_up(app));
  const auto changes =
      with_engine(app, [](tracker_core::Engine& e, std::int64_t now) { return e.take_break(now, std::nullopt); });
  if (!changes.empty()) {
    std::optional<std::int64_t> started;
    {
      auto engine = lock(app.engine);
      if (engine->open_break()) started = engine->open_break()->started_ms;
    }
    std::optional<state::Timed> plan;
    if (minutes && *minutes != 0 && started) {
      using tracker_core::checked::sat_add;
      using tracker_core::checked::sat_mul;
      plan = state::Timed{*started, sat_add(*started, sat_mul<std::int64_t>(*minutes, MINUTE_MS)),
                            lunch == Lunch::Yes};
    }
    app.plans.break_plan.set(plan);
    state::save(app, store::meta_key::break_plan, plan);
  }
  after_change(shell, app, changes);
  return {};
}

Result ask_for_break(ShellPort& shell, AppState& app, std::string_view note) {
  if (blank(note))
    return std::unexpected("Write a few words for " + approver_word(app) +
                           ", for example \"Bank visit, 30 minutes\".");
  const auto changes =
      with_engine(app, [&](tracker_core::Engine& e, std::int64_t) { return e.ask_for_break(note); });
  after_change(shell, app, changes);
  return {};
}

void urgent_break(ShellPort& shell, AppState& app, std::string_view note) {
  const std::optional<std::string_view> given = blank(note) ? std::nullopt : std::optional(note);
  const auto changes =
      with_engine(app, [&](tracker_core::Engine& e, std::int64_t now) { return e.urgent_break(now, given); });
  after_change(shell, app, changes);
}

Result take_approved_break(ShellPort& shell, AppState& app, std::string_view request_id) {
  const auto requests = app.requests();
  const bool approved = std::any_of(requests.begin(), requests.end(), [&](const store::RequestView& r) {
    return r.id == request_id && r.kind == tracker_core::RequestKind::ExtraBreak && r.status == "approved" && !r.used;
  });
  const auto uuid = store::quick_notes::uuid_or_none(std::string(request_id));
  if (!approved || !uuid) return refuse(NOT_APPROVED);
  const auto changes =
      with_engine(app, [&](tracker_core::Engine& e, std::int64_t now) { return e.take_break(now, uuid); });
  lock(app.answered)->forget(request_id);
  after_change(shell, app, changes);
  return {};
}

Result start_meeting(ShellPort& shell, AppState& app, std::string_view note, std::optional<std::uint32_t> minutes) {
  if (blank(note)) return refuse(MEETING_NOTE_NEEDED);
  const auto changes =
      with_engine(app, [&](tracker_core::Engine& e, std::int64_t now) { return e.start_meeting(now, note); });
  if (!changes.empty()) state::time_meeting(app, minutes, note);
  after_change(shell, app, changes);
  return {};
}

void end_meeting(ShellPort& shell, AppState& app) {
  const auto changes = with_engine(app, [](tracker_core::Engine& e, std::int64_t now) { return e.end_meeting(now); });
  after_change(shell, app, changes);
}

void back_to_work(ShellPort& shell, AppState& app) {
  const auto changes = with_engine(app, [](tracker_core::Engine& e, std::int64_t now) { return e.back_to_work(now); });
  after_change(shell, app, changes);
}

Result answer_question(ShellPort& shell, AppState& app, std::string_view answer, std::string_view note) {
  tracker_core::AwayAnswer value{tracker_core::AwayAnswer::Other{}};
  if (answer == "not_break") {
    if (blank(note)) return refuse(AWAY_NOTE_NEEDED);
    value.value = tracker_core::AwayAnswer::NotBreak{std::string(note)};
  } else if (answer == "break") {
    // Read before the engine lock is taken: it takes that lock itself.
    value.value = tracker_core::AwayAnswer::Break{app.free_break_left_ms() > 0};
  }
  const auto changes =
      with_engine(app, [&](tracker_core::Engine& e, std::int64_t) { return e.answer_question(value); });
  after_change(shell, app, changes);
  return {};
}

void end_work(ShellPort& shell, AppState& app) {
  const auto changes = with_engine(app, [](tracker_core::Engine& e, std::int64_t now) { return e.end_work(now); });
  if (!changes.empty()) app.full_answer.ask();
  after_change(shell, app, changes);
  if (!changes.empty()) note_work_ended(app);
}

Result quit(ShellPort& shell, const std::shared_ptr<AppState>& app, const QuitTasks& tasks) {
  if (app->is_working()) return refuse(END_WORK_FIRST);
  app->updates.quitting.store(true);
  spawn(tasks, [&shell, app, tasks] {
    if (tasks.install_on_quit) tasks.install_on_quit(shell, *app);
    close_unless_working(shell, *app, tasks);
  });
  return {};
}

void end_work_and_quit(ShellPort& shell, const std::shared_ptr<AppState>& app, const QuitTasks& tasks) {
  app->updates.quitting.store(true);
  end_work(shell, *app);
  spawn(tasks, [&shell, app, tasks] {
    const auto deadline = std::chrono::steady_clock::now() + LAST_SYNC_BOUND;
    if (tasks.sync_once) tasks.sync_once(*app, deadline);
    if (tasks.install_on_quit) tasks.install_on_quit(shell, *app);
    close_unless_working(shell, *app, tasks);
  });
}

void close_unless_working(ShellPort& shell, AppState& app, const QuitTasks& tasks) {
  if (!app.is_working()) {
    if (tasks.stop_updates) tasks.stop_updates();
    shell.exit(0);
    return;
  }
  log::info(LOG_TARGET, "Work started while the app was closing: it stays open");
  app.updates.quitting.store(false);
}

void end_work_for_shutdown(AppState& app, notes::EndCause cause) {
  app.updates.shutting_down.store(true);
  const auto changes = with_engine(app, [](tracker_core::Engine& e, std::int64_t now) { return e.end_work(now); });
  if (!changes.empty()) {
    log::info(LOG_TARGET, cause == notes::EndCause::LoggedOut ? std::string_view("Work ended because the session ended")
                          : cause == notes::EndCause::Stopped ? std::string_view("Work ended because Quorvane was told to close")
                                                              : SHUTTING_DOWN.here());
  }
  app.record(changes);
  app.note_end(changes, cause);
}

}  // namespace quorvane_lib::actions
