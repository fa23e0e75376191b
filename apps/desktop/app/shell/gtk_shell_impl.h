#pragma once
// What the GTK shell's parts share: its windows and the state behind the
// shell, made and used on the main thread (gtk_shell.cpp: the shell, its
// tasks, menus, notices and hot keys; gtk_windows.cpp: its windows).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "apps/desktop/app/shell/bridge.h"
#include "apps/desktop/app/shell/gtk_menu.h"
#include "apps/desktop/app/shell/gtk_shell.h"
#include "apps/desktop/app/shell/menu_bar.h"
#include "apps/desktop/app/shell/view_feed.h"
#include "apps/desktop/app/shortcuts/hot_keys.h"
#include "apps/desktop/app/tray/tray.h"

namespace quorvane_lib::shell {

// A thread that waits for the main thread gives up after this long (the
// loop may have ended while the program exits).
inline constexpr std::chrono::seconds MAIN_THREAD_WAIT{10};

inline std::string label_text(std::string_view label) { return std::string(label); }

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
  // Asked back from minimised with the focus, and the window manager has
  // not answered yet.
  bool unminimising = false;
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
  // The person's act the main thread is answering now (GtkShell::answer).
  std::optional<UserAct> act;

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  // The act a window shown now is shown for: the one being answered, when
  // asked on the main thread; none from elsewhere.
  std::optional<UserAct> act_in_hand() const { return on_main() ? act : std::nullopt; }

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

  // As the toolkit last heard from the window manager.
  bool minimised(Window& w) {
    GdkWindow* gdk = gdk_of(w);
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }

  int scale_of(Window& w) { return std::max(1, gtk_widget_get_scale_factor(w.window)); }

  // The main window carries the menu bar and the test script; the others
  // share its web process.
  enum class Kind { Main, Other };
  std::expected<void, std::string> make_window(const WindowSpec& spec, Kind kind);
  void centre(Window& w);
  void add_content(Window& w, Kind kind);
  void start_drag(Window& w);
  bool wm_active(Window& w);
  // Brings the window forward with the keyboard, telling the window manager
  // of the person's act it answers, if any.
  void present(Window& w, const std::optional<UserAct>& act);
  // The X server's time now; 0 where the windows are on no X server.
  std::uint32_t server_time();
  std::shared_ptr<const MenuActions> actions();
  void standard_item(menu::Standard which);
};

}  // namespace quorvane_lib::shell
