#include "apps/desktop/app/shell/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "apps/desktop/app/context/config.h"
#include "apps/desktop/app/events/events.h"
#include "apps/desktop/app/shell/bridge.h"
#include "apps/desktop/app/shell/gtk_menu.h"
#include "apps/desktop/app/shell/gtk_shell_impl.h"
#include "apps/desktop/app/shell/menu_bar.h"
#include "apps/desktop/app/shell/open_uri.h"
#include "apps/desktop/app/shell/page_scheme.h"
#include "apps/desktop/app/shell/view_feed.h"
#include "apps/desktop/app/shell/desktop_session.h"
#include "apps/desktop/app/shortcuts/hot_keys.h"
#include "apps/desktop/app/tray/tray.h"
#include "tracker-core/log.h"
#include "tracker-macos/mac_system.h"
#include "tracker-macos/system/linux/dbus.h"

namespace quorvane_lib::shell {

namespace {

constexpr std::string_view LOG_TARGET = "quorvane_lib::shell";
// How often each web process measures its own memory.
constexpr double MEMORY_CHECK_SECONDS = 300;

void run_and_delete(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception& e) {
    tracker_core::log::error(LOG_TARGET, std::string("Couldn't finish a window task: ") + e.what());
  }
}

gboolean run_posted(gpointer data) {
  run_and_delete(data);
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The pages' web context. Each web process measures its own memory to
// decide whether to free some: the measurement walks the whole of its
// address space (tens of ms of CPU), every 30 s by default. The pages stay
// far below any limit, so once every few minutes is plenty.
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* manager) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, MEMORY_CHECK_SECONDS);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

}  // namespace

std::shared_ptr<const MenuActions> GtkShell::Impl::actions() {
  if (!menu_actions) {
    menu_actions = std::make_shared<const MenuActions>(MenuActions{
        .clicked = [this](std::string_view id) {
          if (handlers.menu_clicked) handlers.menu_clicked(id);
        },
        .standard = [this](menu::Standard which) { standard_item(which); },
        .app_name = std::string(context::identity().product_name),
    });
  }
  return menu_actions;
}

void GtkShell::Impl::standard_item(menu::Standard which) {
  Window* main = find(window_label::main);
  // The edit items act in the window in front, as their keys do.
  Window* front = main;
  for (auto& [label, w] : windows) {
    if (gtk_window_is_active(GTK_WINDOW(w->window))) front = w.get();
  }
  auto edit = [&](const char* command) {
    if (front) webkit_web_view_execute_editing_command(front->view, command);
  };
  switch (which) {
    case menu::Standard::About: {
      if (!options.app_menu) return;
      const mac_menu::About& about = *options.app_menu;
      GtkWidget* dialog = gtk_about_dialog_new();
      gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), about.name.c_str());
      gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), about.version.c_str());
      if (about.copyright) gtk_about_dialog_set_copyright(GTK_ABOUT_DIALOG(dialog), about.copyright->c_str());
      gtk_about_dialog_set_website(GTK_ABOUT_DIALOG(dialog), about.website.c_str());
      gtk_about_dialog_set_website_label(GTK_ABOUT_DIALOG(dialog), about.website_label.c_str());
      if (main) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(main->window));
      g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(dialog);
      return;
    }
    case menu::Standard::Hide: return self->hide();
    case menu::Standard::Minimize:
      if (front) gtk_window_iconify(GTK_WINDOW(front->window));
      return;
    case menu::Standard::Undo: return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case menu::Standard::Redo: return edit(WEBKIT_EDITING_COMMAND_REDO);
    case menu::Standard::Cut: return edit(WEBKIT_EDITING_COMMAND_CUT);
    case menu::Standard::Copy: return edit(WEBKIT_EDITING_COMMAND_COPY);
    case menu::Standard::Paste: return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case menu::Standard::SelectAll: return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case menu::Standard::None:
    case menu::Standard::HideOthers:
    case menu::Standard::ShowAll: return;
  }
}

// ---------------------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

GtkShell::~GtkShell() {
  for (auto& [label, w] : impl_->windows) gtk_widget_destroy(w->window);
  if (impl_->web_context) g_object_unref(impl_->web_context);
  if (impl_->accelerators) g_object_unref(impl_->accelerators);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(ShellOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->main_thread = std::this_thread::get_id();
  impl->loop = g_main_loop_new(nullptr, FALSE);

  const std::string data = (impl->options.data_folder / "webview").string();
  const std::string cache = (impl->options.cache_folder / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  impl->web_context = new_web_context(manager);
  g_object_unref(manager);
  serve_page_scheme(impl->web_context);

  const context::WindowConfig& config = context::main_window();
  const WindowSpec spec{
      .label = std::string(config.label),
      .url = std::string(config.url),
      .title = std::string(config.title),
      .width = static_cast<double>(config.width),
      .height = static_cast<double>(config.height),
      .resizable = config.resizable,
      .minimizable = config.minimizable,
      .maximizable = config.maximizable,
      // The page draws under an overlaid title bar; GTK has none, so the
      // page's own bar is the whole frame: it moves the window and has its
      // buttons, and the window manager draws no second one.
      .decorations = config.decorations && config.title_bar != context::TitleBarStyle::Overlay,
      .always_on_top = false,
      .visible = config.visible,
      .on_all_workspaces = false,
      .shadow = config.shadow,
      .centred = config.centred,
      .background_throttling = config.background_throttling,
  };
  auto shell = std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
  if (auto made = shell->impl_->make_window(spec, Impl::Kind::Main); !made) return std::unexpected(made.error());
  return shell;
}

void GtkShell::set_handlers(Handlers handlers) { impl_->handlers = std::move(handlers); }

void GtkShell::set_commands(commands::Context context) { impl_->bridge.set_commands(std::move(context)); }

void GtkShell::watch_fd(int fd, std::function<void()> on_ready) {
  auto* task = new std::function<void()>(std::move(on_ready));
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      task, delete_task);
}

void GtkShell::set_tray(tray::Tray* tray) { impl_->tray.store(tray); }

void GtkShell::set_tray_shown(std::function<bool()> shown) { impl_->tray_shown = std::move(shown); }

bool GtkShell::tray_shown() { return impl_->tray_shown && impl_->tray_shown(); }

void GtkShell::refresh_tray(std::string_view status_json) {
  if (tray::Tray* tray = impl_->tray.load()) tray->refresh_json(status_json);
}

std::expected<void, std::string> GtkShell::pop_up_menu(const menu::Menu& menu, double x, double y) {
  auto shown = impl_->on_main_wait([this, menu, x, y]() -> std::expected<void, std::string> {
    Window* w = impl_->find(window_label::main);
    if (!w) return std::unexpected(std::string("the window isn't open"));
    return pop_up(make_menu(menu, impl_->actions()), GTK_WIDGET(w->view), x, y);
  });
  if (!shown) return std::unexpected(std::string("the menu wasn't built in time"));
  return *shown;
}

int GtkShell::run() {
  g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

void GtkShell::run_script(std::string_view label, const std::string& body,
                          std::function<void(std::expected<std::string, std::string>)> done) {
  Window* w = impl_->find(label);
  if (!w) {
    done(std::unexpected("no window " + label_text(label)));
    return;
  }
  shell::run_script(w->view, body, std::move(done));
}

std::optional<std::pair<int, int>> GtkShell::page_origin(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w || !gtk_widget_get_mapped(w->window)) return std::nullopt;
  GdkWindow* gdk = impl_->gdk_of(*w);
  if (gdk == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  // The page may sit below other widgets of the window (a menu bar).
  int dx = 0;
  int dy = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(w->view), w->window, 0, 0, &dx, &dy);
  const int scale = impl_->scale_of(*w);
  return std::pair{(x + dx) * scale, (y + dy) * scale};
}

void GtkShell::emit(std::string_view event, std::string_view payload_json) {
  if (!impl_->view_gate.worth_posting(event)) return;
  post([this, event = std::string(event), payload = std::string(payload_json)] {
    for (auto& [label, w] : impl_->windows)
      if (w->feed.passes(event)) send_event(w->view, event, payload);
  });
}

void GtkShell::emit_to(std::string_view window, std::string_view event, std::string_view payload_json) {
  if (!impl_->view_gate.worth_posting(event)) return;
  post([this, label = label_text(window), event = std::string(event), payload = std::string(payload_json)] {
    if (Window* w = impl_->find(label); w && w->feed.passes(event)) send_event(w->view, event, payload);
  });
}

bool GtkShell::status_seen() { return impl_->view_gate.worth_posting(events::status); }

void GtkShell::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), delete_task);
}

std::expected<void, std::string> GtkShell::notify(std::string_view title, std::string_view body) {
  std::call_once(impl_->notify_started, [] { notify_init(context::identity().product_name.data()); });
  const std::string t(title);
  const std::string b(body);
  NotifyNotification* note = notify_notification_new(t.c_str(), b.c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(note, &error) != FALSE;
  g_object_unref(note);
  if (shown) return {};
  std::string why = error ? error->message : "the notification wasn't shown";
  if (error) g_error_free(error);
  return std::unexpected(why);
}

HotKeyReach GtkShell::hot_key_reach() {
  if (impl_->hot_key_reach) return *impl_->hot_key_reach;
  namespace desktop = tracker_macos::linux_system::desktop;
  const auto wayland = desktop::display_of(process_environment) == desktop::Display::X11 ? shortcuts::OnWayland::No
                                                                                          : shortcuts::OnWayland::Yes;
  // Only a Wayland session's portal is asked: on X the grabs hear every key.
  std::expected<tracker_macos::linux_system::dbus::Connection, std::string> bus = std::unexpected("not asked");
  if (wayland == shortcuts::OnWayland::Yes) bus = tracker_macos::linux_system::dbus::session_bus();
  auto chosen = shortcuts::choose(wayland, bus ? bus->get() : nullptr, nullptr,
                                  [impl = impl_.get()](std::vector<std::string> keys, std::string why) {
                                    if (impl->handlers.hot_keys_refused) {
                                      impl->handlers.hot_keys_refused(std::move(keys), std::move(why));
                                    }
                                  },
                                  [impl = impl_.get()](HotKeyReach reach, std::string) {
                                    impl->hot_key_reach = reach;
                                    if (impl->handlers.hot_keys_moved) impl->handlers.hot_keys_moved();
                                  });
  impl_->hot_keys = std::move(chosen.keys);
  return *(impl_->hot_key_reach = chosen.reach);
}

std::expected<void, std::string> GtkShell::register_hot_key(std::string_view accelerator,
                                                            std::function<void()> on_press) {
  if (hot_key_reach() == HotKeyReach::None) return std::unexpected(std::string(NO_GLOBAL_KEYS));
  return impl_->hot_keys->grab(accelerator, [this, on_press = std::move(on_press)](const UserAct& press) {
    answer(press, on_press);
  });
}

void GtkShell::answer(UserAct act, const std::function<void()>& respond) {
  if (act.x_time == 0) act.x_time = impl_->server_time();
  // Put back once answered, even by an exception: a show after the answer
  // is no longer the person's.
  struct InHand {
    std::optional<UserAct>& slot;
    std::optional<UserAct> before;
    ~InHand() { slot = std::move(before); }
  } in_hand{impl_->act, std::exchange(impl_->act, std::move(act))};
  respond();
}

std::expected<void, std::string> GtkShell::unregister_hot_key(std::string_view accelerator) {
  if (!impl_->hot_keys) return {};
  return impl_->hot_keys->ungrab(accelerator);
}

bool GtkShell::hot_key_registered(std::string_view accelerator) {
  return impl_->hot_keys && impl_->hot_keys->grabbed(accelerator);
}

std::expected<void, std::string> GtkShell::open_url(std::string_view url) { return open_uri(url); }

void GtkShell::exit(int code) {
  post([this, code] {
    impl_->exit_code = code;
    g_main_loop_quit(impl_->loop);
  });
}

std::optional<ProcessId> GtkShell::front_app() {
  if (impl_->options.system == nullptr) return std::nullopt;
  auto pid = impl_->options.system->front_pid();
  if (!pid) return std::nullopt;
  return static_cast<ProcessId>(*pid);
}

void GtkShell::activate_app(ProcessId pid) {
  if (impl_->options.system == nullptr) return;
  impl_->options.system->activate_app(static_cast<tracker_macos::Pid>(pid));
}

}  // namespace quorvane_lib::shell
