#pragma once
// The window shell on GTK 3 and WebKitGTK: the main window from the
// compiled-in configuration, windows made at run time, the embedded page
// served under the program's own scheme with its content-security policy
// (page_scheme.h), the page's commands as script messages with a reply and
// events sent by calling the page's bridge (bridge.h), and the application
// menu's bar (menu_bar.h). Every toolkit call runs on the main thread; the
// ShellPort operations may be called from any thread and are carried over
// to it. GTK headers stay in the .cpp file.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/app/commands/commands.h"
#include "apps/desktop/app/mac_menu/mac_menu.h"
#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/tray/tray.h"

namespace tracker_macos {
class MacSystem;
}

namespace quorvane_lib::shell {

struct ShellOptions {
  std::filesystem::path data_folder;   // the web view's local storage
  std::filesystem::path cache_folder;  // the web view's caches
  // The program in front and giving the keyboard back; none: not known.
  tracker_macos::MacSystem* system = nullptr;
  // A script run in the main window's page before its own (test builds only).
  std::optional<std::string> test_script;
  // The application menu, shown as the main window's menu bar (this desktop
  // has no menu bar of its own); its keys work in every window. None: no
  // bar.
  std::optional<mac_menu::About> app_menu;
};

// What the shell reports to the program, on the main thread.
struct Handlers {
  std::function<void(std::string_view label)> close_requested;
  std::function<void(std::string_view label)> focus_gained;
  // An item of the menu bar or of a pop-up menu was chosen: its id.
  std::function<void(std::string_view id)> menu_clicked;
  // The window came back into view after it missed a status while hidden
  // or minimised (see view_feed.h): the program sends a fresh one.
  std::function<void(std::string_view label)> missed_status;
  // The desktop refused or took back hot keys after they were registered
  // (a desktop whose global shortcuts ask the person answers later): the
  // keys, and why.
  std::function<void(std::vector<std::string> accelerators, std::string why)> hot_keys_refused;
  // The hot keys now go another way (hot_key_reach() says which): the
  // desktop didn't bind them, and X grabs took them or nothing could.
  std::function<void()> hot_keys_moved;
};

class GtkShell final : public ShellPort {
 public:
  // On the main thread, after gtk_init: builds the main window, hidden.
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(ShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Main thread.
  void set_handlers(Handlers handlers);
  // Main thread. Commands that arrive before are answered that the program
  // is still starting.
  void set_commands(commands::Context context);
  // Calls on_ready on the main thread whenever the descriptor can be read.
  void watch_fd(int fd, std::function<void()> on_ready);
  // The tray that refresh_tray updates from now on; it must live as long
  // as the shell. Any thread.
  void set_tray(tray::Tray* tray);
  // Whether a panel shows the tray icon, asked on the main thread; until it
  // is set there is no tray.
  void set_tray_shown(std::function<bool()> shown);
  // Runs the event loop until exit; returns the exit code.
  int run();
  // Main thread: runs the program's answer to the person's own act (a hot
  // key's press, a click in the tray's menu); a window it shows takes the
  // keyboard with it, the window manager told of the act. An act that came
  // with no time of the X server's (the tray's clicks come through the
  // panel) is timed by the server as it is answered.
  void answer(UserAct act, const std::function<void()>& respond);
  // Gives a main window taller than its monitor's work area that height,
  // keeping its width, and centres it. Main thread; failures are ignored.
  void fit_main_window();

  // Runs a script function body in the window's page (a promise it returns
  // is awaited) and gives its result as JSON text ("null" for undefined),
  // or the error's text. Main thread; the test build's page driver uses it.
  void run_script(std::string_view label, const std::string& body,
                  std::function<void(std::expected<std::string, std::string>)> done);
  // Where the window's page begins on the screen, in screen pixels; none
  // while the window is not on screen. Main thread.
  std::optional<std::pair<int, int>> page_origin(std::string_view label);

  void emit(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) override;
  bool status_seen() override;
  void post(std::function<void()> task) override;
  void show() override;
  void show_quietly() override;
  void hide() override;
  void ask_attention() override;
  void stop_asking_attention() override;
  void minimize() override;
  std::optional<WindowState> main_window_state() override;
  void refresh_tray(std::string_view status_json) override;
  bool tray_shown() override;
  std::expected<void, std::string> notify(std::string_view title, std::string_view body) override;
  // On a Wayland session whose desktop portal offers global shortcuts,
  // asked of the desktop; otherwise grabbed on the X server from a
  // connection of the hot keys' own; with neither, NO_GLOBAL_KEYS. The way
  // is chosen with the first key or question. Main thread.
  std::expected<void, std::string> register_hot_key(std::string_view accelerator,
                                                    std::function<void()> on_press) override;
  std::expected<void, std::string> unregister_hot_key(std::string_view accelerator) override;
  bool hot_key_registered(std::string_view accelerator) override;
  HotKeyReach hot_key_reach() override;
  // A GtkMenu over the main window's page; clicks reach Handlers::menu_clicked.
  std::expected<void, std::string> pop_up_menu(const menu::Menu& menu, double x, double y) override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  void exit(int code) override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> build_window(const WindowSpec& spec) override;
  void destroy_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void unminimize_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void centre_window(std::string_view label) override;
  void set_window_position(std::string_view label, PhysicalPosition position) override;
  std::optional<PhysicalSize> window_outer_size(std::string_view label) override;
  std::optional<DisplayArea> shown_window_area(std::string_view label) override;
  bool window_focused(std::string_view label) override;
  std::optional<DisplayArea> primary_display() override;
  std::optional<ProcessId> front_app() override;
  void activate_app(ProcessId pid) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane_lib::shell
