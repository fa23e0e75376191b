// The shell's windows: making them, their signals, and what the program
// asks of them.

#include "apps/desktop/app/shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "apps/desktop/app/shell/activation.h"
#include "apps/desktop/app/shell/bridge.h"
#include "apps/desktop/app/shell/gtk_shell_impl.h"
#include "apps/desktop/app/shell/menu_bar.h"
#include "apps/desktop/app/shell/page_scheme.h"

namespace quorvane_lib::shell {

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
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    auto* w = static_cast<Window*>(data);
    w->unminimising = false;
    on_view_change(*w);
  }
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

void GtkShell::show() { show_window(window_label::main); }

// A window mapped with a user time of 0 (no focus on map) is given no
// keyboard focus by a window manager that follows the desktop's window
// rules. A minimised window is not un-minimised in place, as some window
// managers (openbox) activate a window they un-minimise whatever its user
// time: it is withdrawn and mapped anew where it was, as a hidden window is
// shown. A window manager that keeps a new window from the focus may flag it
// for attention on its own (KWin and Mutter do). One already asked back with
// the focus (a hot key shows it, then brings it forward) is on its way: once
// is enough to leave it be, as a window manager that refused to bring it back
// never says so.
void GtkShell::show_quietly() {
  post([this] {
    Window* w = impl_->find(window_label::main);
    if (!w) return;
    GtkWindow* window = GTK_WINDOW(w->window);
    GdkWindow* gdk = impl_->gdk_of(*w);
    if (impl_->minimised(*w) && !std::exchange(w->unminimising, false)) {
      int x = 0;
      int y = 0;
      gtk_window_get_position(window, &x, &y);
      gtk_widget_hide(w->window);
      // Withdrawn, this only clears the toolkit's own flag, so that the
      // window is mapped in the normal state rather than minimised again.
      gtk_window_deiconify(window);
      gtk_window_move(window, x, y);
    }
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_widget_show(w->window);
    if (gdk != nullptr) gdk_window_raise(gdk);
    gtk_window_set_focus_on_map(window, TRUE);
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

// A window manager that keeps the keyboard from windows that come unasked
// (KWin's focus-stealing prevention) gives it to one whose activation
// carries a time later than the person's last input in the window in use:
// the time of the person's act, which the toolkit never saw, not the
// toolkit's last. A Wayland desktop activates a window for the token it
// handed over with the act.
void GtkShell::Impl::present(Window& w, const std::optional<UserAct>& act) {
  GtkWindow* window = GTK_WINDOW(w.window);
  const std::uint32_t time = act ? activation::tell(w.window, *act) : 0;
  if (minimised(w)) w.unminimising = true;
  gtk_window_deiconify(window);
  gtk_widget_show(w.window);
  if (time != 0) {
    gtk_window_present_with_time(window, time);
  } else {
    gtk_window_present(window);
  }
}

std::uint32_t GtkShell::Impl::server_time() {
  Window* main = find(window_label::main);
  return activation::server_time(main ? gdk_of(*main) : nullptr);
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
  post([this, label = label_text(label), act = impl_->act_in_hand()] {
    if (Window* w = impl_->find(label)) impl_->present(*w, act);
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
  post([this, label = label_text(label), act = impl_->act_in_hand()] {
    if (Window* w = impl_->find(label)) impl_->present(*w, act);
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

}  // namespace quorvane_lib::shell
