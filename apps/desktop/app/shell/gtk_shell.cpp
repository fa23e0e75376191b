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
// A thread that waits for the main thread gives up after this long (the
// loop may have ended while the program exits).
constexpr std::chrono::seconds MAIN_THREAD_WAIT{10};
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

std::string label_text(std::string_view label) { return std::string(label); }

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

// A press of a mouse button on a window's page, where the window manager
// sees it.
struct Press {
  guint button = 0;
  double x_root = 0;
  double y_root = 0;
  guint32 time = 0;
};

// One window of the shell.
struct Window {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK once shown or destroyed
  WebKitWebView* view = nullptr;
  GtkShell::Impl* impl = nullptr;
  // The application menu's bar over the main window's page; none in other
  // windows.
  MenuBar menu_bar;
  // The last press on the page: a drag of the window starts from it.
  std::optional<Press> press;
  ViewFeed feed;
};

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  ShellOptions options;
  std::thread::id main_thread;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  ViewGate view_gate;
  Handlers handlers;
  Bridge bridge{[this](std::function<void()> f) { on_main_do(std::move(f)); }};
  int exit_code = 0;
  GMainLoop* loop = nullptr;
  std::once_flag notify_started;
  std::unique_ptr<shortcuts::HotKeys> hot_keys;  // chosen with the first need
  std::optional<HotKeyReach> hot_key_reach;
  std::atomic<tray::Tray*> tray{nullptr};
  std::function<bool()> tray_shown;
  GtkAccelGroup* accelerators = nullptr;  // the menu bar's keys, in every window
  std::shared_ptr<const MenuActions> menu_actions;

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  // Runs f on the main thread and gives its result; none when the main
  // thread did not run it in time.
  template <class F>
  auto on_main_wait(F f) -> std::optional<decltype(f())> {
    using R = decltype(f());
    if (on_main()) return f();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    self->post([promise, f = std::move(f)]() mutable { promise->set_value(f()); });
    if (future.wait_for(MAIN_THREAD_WAIT) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  // Runs f on the main thread: at once when already there, else posted.
  void on_main_do(std::function<void()> f) {
    if (on_main()) {
      f();
    } else {
      self->post(std::move(f));
    }
  }

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  GdkWindow* gdk_of(Window& w) { return gtk_widget_get_window(w.window); }

  int scale_of(Window& w) { return std::max(1, gtk_widget_get_scale_factor(w.window)); }

  // The main window carries the menu bar and the test script; the others
  // share its web process.
  enum class Kind { Main, Other };
  std::expected<void, std::string> make_window(const WindowSpec& spec, Kind kind);
  void centre(Window& w);
  void add_content(Window& w, Kind kind);
  void start_drag(Window& w);
  bool wm_active(Window& w);
  std::shared_ptr<const MenuActions> actions();
  void standard_item(menu::Standard which);
};

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->impl->handlers.close_requested) w->impl->handlers.close_requested(w->label);
  return TRUE;  // a window is never closed by its close button
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->impl->handlers.focus_gained) w->impl->handlers.focus_gained(w->label);
  return FALSE;
}

// Shown, hidden, minimised or brought back: a window back in view that
// missed a status while away is sent a fresh one.
void on_view_change(Window& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  const bool in_view = gtk_widget_get_mapped(w.window) && gdk != nullptr &&
                       (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) == 0;
  if (w.impl->view_gate.moved(w.feed.in_view(), in_view))
    for (auto& [label, other] : w.impl->windows) other->feed.missed();
  if (w.feed.set_in_view(in_view) && w.impl->handlers.missed_status) w.impl->handlers.missed_status(w.label);
}

void on_map_change(GtkWidget*, gpointer data) { on_view_change(*static_cast<Window*>(data)); }

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) on_view_change(*static_cast<Window*>(data));
  return FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS)
    static_cast<Window*>(data)->press = Press{event->button, event->x_root, event->y_root, event->time};
  return FALSE;  // the page gets it as well
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->impl->bridge.answer(Sender{w->label, [w] { w->impl->start_drag(*w); }}, value, reply);
  return TRUE;
}

}  // namespace

std::expected<void, std::string> GtkShell::Impl::make_window(const WindowSpec& spec, Kind kind) {
  if (find(spec.label)) return std::unexpected("a window labelled " + spec.label + " exists already");
  auto w = std::make_unique<Window>();
  w->label = spec.label;
  w->impl = this;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quorvane", G_CALLBACK(on_message), w.get());
  if (kind == Kind::Main && options.test_script) {
    WebKitUserScript* script =
        webkit_user_script_new(options.test_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page's console (errors, refused policies) ends up with the
  // program's output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // The pages are small and mostly still: painting them in the web process
  // costs a fraction of what compositing their layers does (CPU every frame,
  // a compositor thread, tens of MB and a slower first paint).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Every other window's page runs in the main window's web process: a
  // process of its own would cost tens of MB for a page that is mostly
  // hidden. Each page keeps its own content manager, so its messages are
  // still told apart.
  Window* main = kind == Kind::Main ? nullptr : find(window_label::main);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings,
                                            "user-content-manager", content, "related-view",
                                            main ? main->view : nullptr, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  keep_on_page(view);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), w.get());
  w->view = view;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = window;
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(std::lround(spec.width)),
                              static_cast<int>(std::lround(spec.height)));
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top);
  if (spec.on_all_workspaces) gtk_window_stick(GTK_WINDOW(window));
  if (spec.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (!spec.minimizable || !spec.maximizable)
    gtk_window_set_type_hint(GTK_WINDOW(window), spec.minimizable ? GDK_WINDOW_TYPE_HINT_NORMAL
                                                                  : GDK_WINDOW_TYPE_HINT_DIALOG);
  add_content(*w, kind);
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  g_signal_connect(window, "map", G_CALLBACK(on_map_change), w.get());
  g_signal_connect(window, "unmap", G_CALLBACK(on_map_change), w.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w.get());
  // Realised now, so that its screen is known before it is first shown.
  gtk_widget_realize(window);

  const std::string address = std::string(PAGE_ORIGIN) + "/" + spec.url;
  webkit_web_view_load_uri(view, address.c_str());
  if (spec.visible) gtk_widget_show(window);
  windows.emplace(spec.label, std::move(w));
  return {};
}

// The page fills the window: in the main window its own title bar is the
// window's frame, under the application menu's bar (menu_bar.h). The bar's
// keys work all the while, in every window, so Close Window also reaches
// the note window.
void GtkShell::Impl::add_content(Window& w, Kind kind) {
  if (!options.app_menu) {
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    return;
  }
  if (accelerators == nullptr) accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w.window), accelerators);
  if (kind != Kind::Main) {
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    return;
  }
  add_with_menu_bar(w.window, GTK_WIDGET(w.view), w.menu_bar, mac_menu::menu(*options.app_menu), actions(),
                    accelerators);
}

// Hands the press on the page's title bar to the window manager, which
// moves the window with the pointer from there until the button is let go.
// A press already let go was a click: moving then would leave the window
// following a pointer whose button is up.
void GtkShell::Impl::start_drag(Window& w) {
  GdkWindow* gdk = gdk_of(w);
  if (!w.press || gdk == nullptr) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  GdkModifierType held{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &held);
  const guint button = w.press->button;
  if (button < 1 || button > 5 || (held & (GDK_BUTTON1_MASK << (button - 1))) == 0) return;
  const auto x = static_cast<gint>(std::lround(w.press->x_root));
  const auto y = static_cast<gint>(std::lround(w.press->y_root));
  gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(button), x, y, w.press->time);
}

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

void GtkShell::Impl::centre(Window& w) {
  GdkWindow* gdk = gdk_of(w);
  if (gdk == nullptr) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
  gtk_window_move(GTK_WINDOW(w.window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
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

void GtkShell::fit_main_window() {
  Window* w = impl_->find(window_label::main);
  if (!w) return;
  GdkWindow* gdk = impl_->gdk_of(*w);
  if (gdk == nullptr) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const auto outer = window_outer_size(window_label::main);
  if (!outer) return;
  const int scale = impl_->scale_of(*w);
  const PhysicalSize work{static_cast<std::uint32_t>(area.width * scale),
                          static_cast<std::uint32_t>(area.height * scale)};
  if (outer->height <= work.height) return;
  // The frame keeps its size; only the page's part shrinks.
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  const int frame = static_cast<int>(outer->height) / scale - height;
  const int inner = std::max(1, area.height - std::max(0, frame));
  gtk_widget_set_size_request(w->window, width, inner);
  gtk_window_resize(GTK_WINDOW(w->window), width, inner);
  impl_->centre(*w);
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

void GtkShell::show() { show_window(window_label::main); }

void GtkShell::show_quietly() {
  post([this] {
    Window* w = impl_->find(window_label::main);
    if (!w) return;
    gtk_window_set_focus_on_map(GTK_WINDOW(w->window), FALSE);
    gtk_widget_show(w->window);
    if (GdkWindow* gdk = impl_->gdk_of(*w)) gdk_window_raise(gdk);
    gtk_window_set_focus_on_map(GTK_WINDOW(w->window), TRUE);
  });
}

void GtkShell::hide() { hide_window(window_label::main); }

void GtkShell::ask_attention() {
  post([this] {
    if (Window* w = impl_->find(window_label::main); w && !gtk_window_is_active(GTK_WINDOW(w->window)))
      gtk_window_set_urgency_hint(GTK_WINDOW(w->window), TRUE);
  });
}

void GtkShell::stop_asking_attention() {
  post([this] {
    if (Window* w = impl_->find(window_label::main)) gtk_window_set_urgency_hint(GTK_WINDOW(w->window), FALSE);
  });
}

void GtkShell::minimize() {
  post([this] {
    if (Window* w = impl_->find(window_label::main)) gtk_window_iconify(GTK_WINDOW(w->window));
  });
}

// Whether the window manager names the window as the active one. While a
// global hot key is down, its grab takes the keyboard focus from the window,
// so GTK calls it inactive just when the key's action asks.
bool GtkShell::Impl::wm_active(Window& w) {
  GdkWindow* gdk = gdk_of(w);
  if (gdk == nullptr) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkWindow* active = gdk_screen_get_active_window(gdk_window_get_screen(gdk));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (active == nullptr) return false;
  const bool ours = gdk_window_get_toplevel(active) == gdk_window_get_toplevel(gdk);
  g_object_unref(active);
  return ours;
}

std::optional<ShellPort::WindowState> GtkShell::main_window_state() {
  auto state = impl_->on_main_wait([this]() -> std::optional<WindowState> {
    Window* w = impl_->find(window_label::main);
    if (!w) return std::nullopt;
    WindowState out;
    out.visible = gtk_widget_get_visible(w->window) != FALSE;
    if (GdkWindow* gdk = impl_->gdk_of(*w)) out.minimized = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    out.focused = gtk_window_is_active(GTK_WINDOW(w->window)) != FALSE || impl_->wm_active(*w);
    return out;
  });
  return state ? *state : std::nullopt;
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
  return impl_->hot_keys->grab(accelerator, std::move(on_press));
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

bool GtkShell::has_window(std::string_view label) {
  return impl_->on_main_wait([this, label = label_text(label)] { return impl_->find(label) != nullptr; })
      .value_or(false);
}

std::expected<void, std::string> GtkShell::build_window(const WindowSpec& spec) {
  auto built = impl_->on_main_wait([this, spec] { return impl_->make_window(spec, Impl::Kind::Other); });
  if (!built) return std::unexpected(std::string("the window wasn't built in time"));
  return *built;
}

void GtkShell::destroy_window(std::string_view label) {
  impl_->on_main_do([this, label = label_text(label)] {
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return;
    // The page may still post a message while the view goes away.
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(it->second->view),
                                         it->second.get());
    gtk_widget_destroy(it->second->window);
    // Destroyed, it is out of view (its unmap has said so when it was shown).
    (void)impl_->view_gate.moved(it->second->feed.in_view(), false);
    impl_->windows.erase(it);
  });
}

void GtkShell::show_window(std::string_view label) {
  post([this, label = label_text(label)] {
    Window* w = impl_->find(label);
    if (!w) return;
    gtk_window_deiconify(GTK_WINDOW(w->window));
    gtk_widget_show(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
  });
}

void GtkShell::hide_window(std::string_view label) {
  post([this, label = label_text(label)] {
    if (Window* w = impl_->find(label)) gtk_widget_hide(w->window);
  });
}

void GtkShell::unminimize_window(std::string_view label) {
  post([this, label = label_text(label)] {
    if (Window* w = impl_->find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
  });
}

void GtkShell::focus_window(std::string_view label) {
  post([this, label = label_text(label)] {
    if (Window* w = impl_->find(label)) gtk_window_present(GTK_WINDOW(w->window));
  });
}

void GtkShell::centre_window(std::string_view label) {
  post([this, label = label_text(label)] {
    if (Window* w = impl_->find(label)) impl_->centre(*w);
  });
}

void GtkShell::set_window_position(std::string_view label, PhysicalPosition position) {
  post([this, label = label_text(label), position] {
    Window* w = impl_->find(label);
    if (!w) return;
    const int scale = impl_->scale_of(*w);
    gtk_window_move(GTK_WINDOW(w->window), position.x / scale, position.y / scale);
  });
}

std::optional<PhysicalSize> GtkShell::window_outer_size(std::string_view label) {
  auto size = impl_->on_main_wait([this, label = label_text(label)]() -> std::optional<PhysicalSize> {
    Window* w = impl_->find(label);
    if (!w) return std::nullopt;
    const int scale = impl_->scale_of(*w);
    GdkWindow* gdk = impl_->gdk_of(*w);
    int width = 0;
    int height = 0;
    if (gdk != nullptr && gtk_widget_get_mapped(w->window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      // Not on screen: no frame yet, so the window's own size.
      gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    }
    if (width <= 0 || height <= 0) return std::nullopt;
    return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  });
  return size ? *size : std::nullopt;
}

std::optional<DisplayArea> GtkShell::shown_window_area(std::string_view label) {
  auto area = impl_->on_main_wait([this, label = label_text(label)]() -> std::optional<DisplayArea> {
    Window* w = impl_->find(label);
    GdkWindow* gdk = w ? impl_->gdk_of(*w) : nullptr;
    if (gdk == nullptr || !gtk_widget_get_mapped(w->window) || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED))
      return std::nullopt;
    const int scale = impl_->scale_of(*w);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
    return DisplayArea{{frame.x * scale, frame.y * scale},
                       {static_cast<std::uint32_t>(frame.width * scale), static_cast<std::uint32_t>(frame.height * scale)}};
  });
  return area ? *area : std::nullopt;
}

bool GtkShell::window_focused(std::string_view label) {
  return impl_
      ->on_main_wait([this, label = label_text(label)] {
        Window* w = impl_->find(label);
        return w != nullptr && gtk_window_is_active(GTK_WINDOW(w->window)) != FALSE;
      })
      .value_or(false);
}

std::optional<DisplayArea> GtkShell::primary_display() {
  auto area = impl_->on_main_wait([]() -> std::optional<DisplayArea> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    return DisplayArea{{geometry.x * scale, geometry.y * scale},
                       {static_cast<std::uint32_t>(geometry.width * scale),
                        static_cast<std::uint32_t>(geometry.height * scale)}};
  });
  return area ? *area : std::nullopt;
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
