#include "apps/desktop/program/run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/context/assets.h"
#include "apps/desktop/app/context/config.h"
#include "apps/desktop/app/credentials/credentials.h"
#include "apps/desktop/app/crash_reports/crash_reports.h"
#include "apps/desktop/app/shell/desktop_session.h"
#include "apps/desktop/app/shell/gtk_shell.h"
#include "apps/desktop/app/shell/gtk_tray.h"
#include "apps/desktop/app/shell/instance_start.h"
#include "apps/desktop/app/shell/message_dialog.h"
#include "apps/desktop/app/shell/single_instance.h"
#include "apps/desktop/app/shell/tray_host.h"
#include "apps/desktop/app/shortcuts/shortcuts.h"
#include "apps/desktop/app/folders/folders.h"
#include "apps/desktop/app/lifecycle/lifecycle.h"
#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/updates/self_update.h"
#include "tracker-core/file.h"
#include "tracker-core/log.h"
#include "tracker-core/threads.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/system/linux/linux_system.h"

// Last: its macros (Status, Bool, None) would clash with the names above.
#include <X11/Xlib.h>

namespace quorvane_lib::program {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "quorvane_lib::startup";
constexpr std::size_t STARTUP_STACK = 8 * 1024 * 1024;
constexpr unsigned DISPLAY_LOSS_LIMIT_SECONDS = 15;

// The compiled-in context must hold the main window's page, and the page
// must unpack: a program without it could show nothing.
std::optional<std::string> check_context() {
  const context::WindowConfig& window = context::main_window();
  std::string path = "/" + std::string(window.url);
  if (auto query = path.find('?'); query != std::string::npos) path.resize(query);
  const context::EmbeddedAsset* page = context::find_asset(path);
  if (page == nullptr) return "the page " + path + " is not embedded";
  if (auto bytes = context::decompress(*page); !bytes) return bytes.error();
  if (context::identity().version.empty()) return std::string("the version is missing");
  return std::nullopt;
}

// Checks the context on a start-up thread with a stack of its own size.
std::optional<std::string> check_context_on_startup_thread() {
  struct Work {
    std::optional<std::string> failure;
  } work;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, STARTUP_STACK);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        static_cast<Work*>(data)->failure = check_context();
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attr);
  if (made != 0) std::abort();
  pthread_join(thread, nullptr);
  return work.failure;
}

// The program's file as the person starts it, which the desktop is told of
// (the login item, GNOME's extension): never the file a new version on
// trial runs from, which is gone once it has settled.
std::optional<std::string> program_file() {
  const auto program = updates::self_update::program_path();
  if (!program) return std::nullopt;
  return program->string();
}

// What the program makes once and hands to whoever reaches it. Lives as
// long as the process: the tracker thread and the power-off hook keep using
// the system, and the runner's tasks may still run while the process ends.
struct Reach {
  // The process's one system, which the status's permissions read too.
  tracker_macos::linux_system::LinuxSystem& system = tracker_macos::linux_system::host(program_file());
  // The runner for short tasks: the page's commands, report sends.
  tracker_core::threads::Runner runner{tracker_core::threads::BACKGROUND_AT_ONCE};
  // Whether the page has had the main window shown.
  std::atomic<bool> window_shown{false};
  // Whether the tracker has run a cycle.
  std::atomic<bool> tracker_cycled{false};
  // Its threads may still run while the process ends.
  quick_note::NoteWindow note{quick_note::system_threads()};
};

// What the session's end works on once the display has gone.
std::atomic<std::unique_ptr<lifecycle::Running>*> running_at_display_loss{nullptr};

// The display closed (the desktop session ended, the X server went away):
// the toolkit can't go on, and Xlib ends the process if this returns, so
// the session's end runs here and then the process ends.
int on_display_lost(Display*) {
  // A session end that hangs must not keep the process alive:
  // SIGALRM's default action ends it.
  ::alarm(DISPLAY_LOSS_LIMIT_SECONDS);
  std::unique_ptr<lifecycle::Running>* running = running_at_display_loss.load();
  lifecycle::end_session(running ? running->get() : nullptr);
  tracker_core::log::info(LOG_TARGET, "Quitting: the display closed");
  std::fflush(stdout);
  ::_exit(0);
}

// Before any thread or library makes a file: what the program and the web
// view's processes create is the user's alone. Then the log, the private
// folders, crash reports and the keyring. The guard is shared with the
// thread that sends earlier runs' reports; released when the run ends (and
// that thread is done).
std::shared_ptr<crash_reports::Guard> prepare_process() {
  tracker_core::file::keep_new_files_private();
  if (!lifecycle::open_log_file(folders::log_folder()))
    tracker_core::log::warn(LOG_TARGET, "Couldn't open the log file in " + folders::log_folder().string());
  for (const std::string& problem : folders::make_private()) tracker_core::log::warn(LOG_TARGET, problem);
  auto crash_guard = std::make_shared<crash_reports::Guard>(crash_reports::start());
  credentials::init();
  return crash_guard;
}

// A start that ends without a window says why: on standard error and, where
// a display opens, in a dialog the person closes.
void tell_person(std::string_view text) {
  std::cerr << text << std::endl;
  if (gtk_init_check(nullptr, nullptr)) shell::show_message_dialog(context::identity().product_name, text);
}

// The single-instance guard once this start has its turn: an exit code
// instead when this process is done (another instance was asked to show or
// didn't answer, or a new version an update left waiting ran in this one's
// place).
std::variant<int, std::expected<shell::SingleInstance, std::string>> take_over() {
  const auto program = updates::self_update::program_path();
  return shell::take_turn(shell::StartTurn{
      .instance_folder = folders::instance_folder(),
      .program = program ? std::optional<fs::path>(*program) : std::nullopt,
      // The new version may have begun the log file anew: this one's lines
      // go on in the file there now.
      .after_failed_trial = [] { (void)lifecycle::open_log_file(folders::log_folder()); },
      .tell = tell_person,
  });
}

// Sets the toolkit up; false (with the reason written) when no display opens.
bool open_display() {
  // Compositing costs the web process some 70 MB and slows the first paint.
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // WebKit's watch over the system's memory reads two files a byte at a
  // time every few seconds, all day; the pages' processes still keep their
  // own memory in check.
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  if (const auto backends = shell::toolkit_backends(shell::process_environment)) {
    tracker_core::log::info(LOG_TARGET, "A Wayland session: the window runs on its X server, beside the hot keys");
    gdk_set_allowed_backends(std::string(*backends).c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "Quorvane couldn't start: no display could be opened" << std::endl;
    return false;
  }
  return true;
}

// The window's events go to the running program once there is one.
void route_window_events(shell::GtkShell& shell, std::unique_ptr<lifecycle::Running>* running,
                         quick_note::NoteWindow& note) {
  shell.set_handlers(shell::Handlers{
      .close_requested = [&shell, running](std::string_view label) {
        lifecycle::on_close_requested(shell, label, *running ? (*running)->app.get() : nullptr);
      },
      .focus_gained = [running](std::string_view label) {
        lifecycle::on_focus_gained(label, *running ? (*running)->app.get() : nullptr);
      },
      .menu_clicked = [&shell, &note, running](std::string_view id) {
        lifecycle::on_menu_clicked(shell, note, running->get(), id);
      },
      .missed_status = [&shell, running](std::string_view) {
        lifecycle::on_missed_status(shell, *running ? (*running)->app.get() : nullptr);
      },
      .hot_keys_refused = [&shell, &note, running](std::vector<std::string> keys, std::string why) {
        if (*running) shortcuts::refused(shell, note, *(*running)->app, keys, why);
      },
      .hot_keys_moved = [&shell, running] {
        if (*running) shortcuts::moved(shell, *(*running)->app);
      },
  });
}

// The tray icon, living as long as the process as the tray that draws on it
// does; none when the desktop has no place for it (the program runs on).
shell::GtkTray* make_tray(shell::GtkShell& shell, std::unique_ptr<lifecycle::Running>* running,
                          quick_note::NoteWindow& note) {
  // A click in the tray's menu is the person's act: the window it opens
  // comes with the keyboard.
  auto icon =
      shell::GtkTray::create(shell, folders::cache_folder() / "tray", [&shell, &note, running](std::string_view id) {
        shell.answer({}, [&] { lifecycle::on_menu_clicked(shell, note, running->get(), id); });
      });
  if (!icon) {
    tracker_core::log::warn(LOG_TARGET, "There is no tray icon: " + icon.error());
    return nullptr;
  }
  // Lives as long as the process, as the icon it speaks for.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto* host = new shell::TrayHost(bus);
  if (bus != nullptr) g_object_unref(bus);
  host->on_change([](bool present) {
    tracker_core::log::info(LOG_TARGET, present ? "A panel shows the tray icon: closing the window hides it"
                                                : "No panel shows the tray icon: closing the window minimises it");
  });
  shell.set_tray_shown([host] { return host->present(); });
  return icon->release();
}

// A new version on trial has run a while once its page has answered and a
// tracking cycle ran, or once it has been up NEW_VERSION_SETTLES_WITHIN: it
// then takes the program's place. One that dies before is removed by the
// program that tried it, which goes on.
constexpr guint SETTLE_LOOK_MS = 500;

void settle_once_running(Reach& reach) {
  if (!updates::self_update::on_trial()) {
    updates::self_update::mark_settled();
    return;
  }
  struct Settling {
    Reach& reach;
    std::chrono::steady_clock::time_point up;
  };
  g_timeout_add(
      SETTLE_LOOK_MS,
      [](gpointer data) -> gboolean {
        auto* settling = static_cast<Settling*>(data);
        const bool ran = settling->reach.window_shown.load() && settling->reach.tracker_cycled.load();
        if (!ran && std::chrono::steady_clock::now() - settling->up < updates::self_update::NEW_VERSION_SETTLES_WITHIN)
          return G_SOURCE_CONTINUE;
        updates::self_update::mark_settled();
        delete settling;
        return G_SOURCE_REMOVE;
      },
      new Settling{reach, std::chrono::steady_clock::now()});
}

// The program's own start, on the main loop once the shell is there: the
// state, the tray's menus, the commands and the sending of crash reports.
// `guard`: the single-instance guard, none when the program runs unguarded.
void start_program(shell::GtkShell& shell, std::unique_ptr<lifecycle::Running>* running, Reach& reach,
                   const std::shared_ptr<crash_reports::Guard>& crash_guard, shell::GtkTray* tray_icon,
                   shell::SingleInstance* guard) {
  lifecycle::Setup setup{
      .shell = shell,
      .load = state::LoadSetup{.data_folder = folders::data_folder(),
                               .version = std::string(context::identity().version),
                               .device_name = tracker_macos::mac_impl::device_name(reach.system),
                               .clock = nullptr,
                               .ids = nullptr,
                               .api = std::nullopt},
      .system = reach.system,
      .note = reach.note,
      .fit_main_window = [&shell] { shell.fit_main_window(); },
      .update_key = std::string(context::updater().pubkey),
      .identifier = std::string(context::identity().identifier),
      .tracker_cycled = [&reach] { reach.tracker_cycled.store(true); },
  };
  auto started = lifecycle::app_setup(setup);
  if (!started) {
    tracker_core::log::error(LOG_TARGET, "Couldn't start: " + started.error());
    std::cerr << "Quorvane couldn't start: " << started.error() << std::endl;
    shell.exit(1);
    return;
  }
  *running = std::move(*started);
  // Up: the program that tried this version (after an update) waits on, and
  // later starts, which waited meanwhile, ask this one to show its window.
  updates::self_update::mark_started();
  if (guard) guard->mark_up();
  settle_once_running(reach);
  if (tray_icon) {
    (*running)->tray = std::make_unique<tray::Tray>(shell, *tray_icon, (*running)->app);
    shell.set_tray((*running)->tray.get());
    // The set-up step published before the tray was there.
    actions::publish(shell, *(*running)->app);
  }
  // The switch holds the stored choice now; sending waits on the network.
  reach.runner.spawn("crash-reports", [crash_guard] { (void)crash_reports::send_pending(*crash_guard); });
  shell.set_commands(commands::Context{
      .shell = shell,
      .app = (*running)->app,
      .quit_tasks = (*running)->quit_tasks,
      .spawn = std::bind_front(&tracker_core::threads::Runner::spawn, &reach.runner),
      .window_shown = reach.window_shown,
      .note = reach.note,
      .update_tools = (*running)->update_tools,
      .system = &reach.system,
  });
}

// The session's end without a question comes as a signal; it is answered
// on the main loop, not inside a signal handler.
void answer_session_end_signals(shell::GtkShell& shell, std::unique_ptr<lifecycle::Running>* running) {
  struct SessionEnd {
    shell::GtkShell& shell;
    std::unique_ptr<lifecycle::Running>* running;
  };
  auto* session_end = new SessionEnd{shell, running};  // for the life of the process
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto* end = static_cast<SessionEnd*>(data);
          lifecycle::on_session_end(end->shell, end->running->get());
          return G_SOURCE_CONTINUE;
        },
        session_end);
  }
}

}  // namespace

int run(const RunOptions& options) {
  updates::self_update::take_start_mark();
  const auto crash_guard = prepare_process();
  auto taken = take_over();
  if (const int* code = std::get_if<int>(&taken)) return *code;
  auto& instance = std::get<std::expected<shell::SingleInstance, std::string>>(taken);

  if (auto failure = check_context_on_startup_thread()) {
    std::cerr << "The generated application context failed during creation: " << *failure << std::endl;
    return 101;
  }
  if (!open_display()) return 1;
  auto* reach = new Reach();
  mac_menu::About about;
  about.name = context::identity().product_name;
  about.version = context::identity().version;
  auto made = shell::GtkShell::create(shell::ShellOptions{.data_folder = folders::data_folder(),
                                                          .cache_folder = folders::cache_folder(),
                                                          .system = &reach->system,
                                                          .test_script = options.test_script,
                                                          .app_menu = about});
  if (!made) {
    std::cerr << "Quorvane couldn't start: " << made.error() << std::endl;
    return 1;
  }
  shell::GtkShell& shell = **made;
  if (options.with_shell) options.with_shell(shell);

  // Kept until the process ends: its threads are never joined.
  auto* running = new std::unique_ptr<lifecycle::Running>();
  running_at_display_loss.store(running);
  // Replaces the toolkit's own handler, which ends the process at once.
  XSetIOErrorHandler(on_display_lost);
  route_window_events(shell, running, reach->note);
  shell::GtkTray* tray_icon = make_tray(shell, running, reach->note);
  shell::SingleInstance* guard = instance ? &*instance : nullptr;
  if (guard) {
    shell.watch_fd(guard->listen_fd(), [guard, &shell, running] {
      // One on its way out says so: the later launch waits for it to end.
      for (;;) {
        const auto taken = guard->take_request(lifecycle::quitting(running->get()));
        if (taken == shell::SingleInstance::Taken::Nothing) break;
        if (taken == shell::SingleInstance::Taken::Show) lifecycle::on_second_instance(shell);
      }
    });
  }
  shell.post([&shell, running, reach, crash_guard, tray_icon, guard] {
    start_program(shell, running, *reach, crash_guard, tray_icon, guard);
  });
  answer_session_end_signals(shell, running);

  // The loop ends only through exit with a code (the quit paths): closing
  // the last window hides it and the program stays.
  const int code = shell.run();
  // A quit or the session's end: a new version on trial that ends here
  // proved nothing against itself.
  if (code == 0) updates::self_update::mark_closing();
  tracker_core::log::info(LOG_TARGET, "Quitting with code " + std::to_string(code));
  std::fflush(stdout);
  return code;
}

void run_then_exit(const RunOptions& options) {
  const int code = run(options);
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(code);
}

}  // namespace quorvane_lib::program
