#include "apps/desktop/app/lifecycle/lifecycle.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/commands/website_commands.h"
#include "apps/desktop/app/crash_reports/crash_reports.h"
#include "apps/desktop/app/events/events.h"
#include "apps/desktop/app/mac_menu/mac_menu.h"
#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/shortcuts/shortcuts.h"
#include "apps/desktop/app/startup/login_item.h"
#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/sync/sync.h"
#include "apps/desktop/app/tracker/tracker.h"
#include "apps/desktop/app/tray/tray.h"
#include "apps/desktop/app/updates/task/task.h"
#include "apps/desktop/app/window/window.h"
#include "tracker-core/file.h"
#include "tracker-core/log.h"
#include "tracker-core/threads.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/mac_impl/screen.h"

namespace quorvane_lib::lifecycle {

namespace {

constexpr std::string_view LOG_TARGET = "quorvane_lib::startup";

sync::Sync sync_of(ShellPort& shell, quick_note::NoteWindow& note, const std::shared_ptr<state::AppState>& app) {
  state::AppState* raw = app.get();
  return sync::Sync{
      .app = app,
      .shell = shell,
      .hooks = {.publish = [&shell, raw] { actions::publish(shell, *raw); },
                .end_work = [&shell, raw] { actions::end_work(shell, *raw); },
                .forget_note = [&shell, &note] { note.forget(shell); }},
  };
}

// One sync pass on a thread of its own, waited for until the deadline; a
// pass still running then goes on by itself.
void sync_once(ShellPort& shell, quick_note::NoteWindow& note, const std::shared_ptr<state::AppState>& app,
               std::chrono::steady_clock::time_point deadline) {
  if (const auto pass = sync::run_aside(sync_of(shell, note, app), "last-sync")) (void)pass->wait_until(deadline);
}

}  // namespace

bool open_log_file(const std::filesystem::path& folder) {
  if (!tracker_core::file::make_private_folder(folder)) return false;
  return tracker_core::log::open_file(folder / LOG_FILE);
}

std::expected<std::unique_ptr<Running>, std::string> app_setup(Setup& setup) {
  ShellPort& shell = setup.shell;
  auto loaded = state::AppState::load(setup.load);
  if (!loaded) return std::unexpected(loaded.error().text);
  auto running = std::make_unique<Running>();
  running->app = std::move(*loaded);
  const std::shared_ptr<state::AppState> app = running->app;

  crash_reports::ON.store(app->plans.crash_reports.load());

  tracker_macos::MacSystem& system = setup.system;
  quick_note::NoteWindow& note = setup.note;
  running->tracker = tracker::start(tracker::Thread{
      .app = app,
      .shell = shell,
      .make_platform =
          [&system, skips = app->screenshot_skips]() -> std::unique_ptr<tracker_core::platform::Platform> {
        return std::make_unique<tracker_macos::mac_impl::MacPlatform>(system, skips);
      },
      .installs = [](state::AppState& a) { return updates::installs(a).has_value(); },
      .env = {},
      .cycled = setup.tracker_cycled,
  });
  running->sync = sync::start(sync_of(shell, note, app));
  // Time the keyring held back (not there yet at a login, restarted,
  // locked) goes as soon as it may be read, not at the end of the gap.
  running->keyring_watch = credentials::watch_secret_service([app] { app->sync_wake.set(); });
  running->update_tools = update_tools(shell, app, setup);
  running->updates = updates::start_task(shell, app, running->update_tools,
                                         updates::folders_from_environment(setup.identifier));

  running->quit_tasks = quit_tasks(shell, note, *running);

  startup::set_up(system, *app);
  app->hot_key_reach.store(shell.hot_key_reach());
  shortcuts::restore(shell, note, app);
  note.make_ahead(shell, app, quick_note::BuildDelay::AfterStart);
  // The session ends (power-off, logout): work ends, and what it left is
  // sent while the system waits.
  tracker_macos::mac_impl::screen::hooks().on_session_end(system, [&shell, &note, app](tracker_macos::SessionEnding why) {
    actions::end_work_for_shutdown(*app, end_cause(why));
    sync_once(shell, note, app, std::chrono::steady_clock::now() + actions::LAST_SYNC_BOUND);
  });
  actions::publish(shell, *app);
  if (setup.fit_main_window) setup.fit_main_window();
  tracker_core::log::info(LOG_TARGET, "Started");
  return running;
}

actions::QuitTasks quit_tasks(ShellPort& shell, quick_note::NoteWindow& note, Running& running) {
  return {
      // Quitting must not wait behind the page's commands in the runner.
      .spawn = tracker_core::threads::thread_each("quit"),
      .sync_once = [&shell, &note, app = running.app](state::AppState&,
                                                      std::chrono::steady_clock::time_point deadline) {
        sync_once(shell, note, app, deadline);
      },
      .install_on_quit = [tools = running.update_tools](ShellPort& s, state::AppState& a) {
        updates::install_on_quit(s, a, tools);
      },
      .stop_updates = [stop = running.updates.get_stop_source()]() mutable { stop.request_stop(); },
  };
}

updates::Tools update_tools(ShellPort& shell, const std::shared_ptr<state::AppState>& app, const Setup& setup) {
  std::optional<std::string> key;
  if (!setup.update_key.empty()) key = setup.update_key;
  return {.updater = std::make_shared<updates::PlatformUpdater>(app->api, shell, app->version),
          .update_key = std::move(key),
          .power_off_announced = {}};
}

void on_close_requested(ShellPort& shell, std::string_view label, state::AppState* app) {
  if (label == window_label::note) {
    events::send(shell, events::close_note, "null");
    return;
  }
  tray::close_window(shell, app);
}

void on_focus_gained(std::string_view label, state::AppState* app) {
  if (label == window_label::note || app == nullptr) return;
  if (app->full_answer.ask_on_focus()) app->sync_wake.set();
}

void on_missed_status(ShellPort& shell, state::AppState* app) {
  if (app != nullptr) actions::publish(shell, *app);
}

void on_menu_clicked(ShellPort& shell, quick_note::NoteWindow& note, Running* running, std::string_view id) {
  tray::Clicks clicks{.shell = shell, .note = note, .app = nullptr, .quit_tasks = {}, .tray = nullptr, .open_website = {}};
  if (running) {
    clicks.app = running->app;
    clicks.quit_tasks = running->quit_tasks;
    clicks.tray = running->tray.get();
    clicks.open_website = [&shell, app = running->app](std::string_view page) -> actions::Result {
      return commands::open_website(shell, *app, page);
    };
  }
  mac_menu::on_menu(clicks, id);
  tray::on_menu(clicks, id);
}

void on_second_instance(ShellPort& shell) { window::show(shell); }

notes::EndCause end_cause(tracker_macos::SessionEnding why) {
  switch (why) {
    case tracker_macos::SessionEnding::PowerOff: return notes::EndCause::Shutdown;
    case tracker_macos::SessionEnding::LogOut: return notes::EndCause::LoggedOut;
    case tracker_macos::SessionEnding::Neither:
    case tracker_macos::SessionEnding::Unknown: break;
  }
  // Only what the system says is told as such.
  return notes::EndCause::Stopped;
}

namespace {
// The session's end was answered: the program is on its way out.
std::atomic<bool> session_ending{false};
}  // namespace

bool quitting(const Running* running) {
  return session_ending.load() || (running && running->app && running->app->updates.quitting.load());
}

void end_session(Running* running) {
  static std::once_flag once;
  std::call_once(once, [running] {
    // Nothing to keep yet.
    if (!running) return;
    // As a quit does: no update check or download begins from now on.
    running->updates.request_stop();
    auto& hooks = tracker_macos::mac_impl::screen::hooks();
    // The power-off notice has done it already.
    if (hooks.shutting_down()) return;
    tracker_core::log::info(LOG_TARGET, "The session ends");
    hooks.session_ends();
  });
}

void on_session_end(ShellPort& shell, Running* running) {
  // systemd follows its SIGTERM with a SIGHUP: the first one is answered.
  if (session_ending.exchange(true)) return;
  // The last sync waits on the network: not on the main thread.
  auto started = tracker_core::threads::start("session-end", [&shell, running] {
    end_session(running);
    shell.exit(0);
  });
  if (!started) {
    tracker_core::log::error(LOG_TARGET, "Couldn't keep the day at the session's end: " + started.error().message());
    shell.exit(0);
  }
}

std::optional<PhysicalSize> fitted_size(PhysicalSize outer, PhysicalSize work_area) {
  if (outer.height <= work_area.height) return std::nullopt;
  return PhysicalSize{outer.width, work_area.height};
}

}  // namespace quorvane_lib::lifecycle
