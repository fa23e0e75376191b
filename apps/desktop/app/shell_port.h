#pragma once
// What the work state, the sync, the quick notes and the updates need of the
// window shell. The shell's implementation carries every call out on the
// main thread and may be called from any thread; a failed window call is
// ignored by its callers, so only the calls whose failure someone reports
// return one. Tests use the recording fake (testing/recording_shell.h).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/app/menu/menu.h"

namespace quorvane_lib {

// The windows' labels.
namespace window_label {
inline constexpr std::string_view main = "main";
inline constexpr std::string_view note = "note";
}  // namespace window_label

// A window made at run time (the quick note's). Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  std::string url;  // of the embedded page, e.g. "index.html?window=note"
  std::string title;
  double width = 0;  // inner size
  double height = 0;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool decorations = true;  // title bar and frame
  bool always_on_top = false;
  bool visible = true;
  bool on_all_workspaces = false;
  bool shadow = true;
  bool centred = false;
  // Off: the page is neither throttled nor suspended while the window is
  // hidden or inactive.
  bool background_throttling = true;

  friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

// Screen geometry in physical pixels.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct DisplayArea {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const DisplayArea&, const DisplayArea&) = default;
};

// Why no hot key can be had: said to the person as it is.
inline constexpr std::string_view NO_GLOBAL_KEYS =
    "On this Wayland desktop, keys pressed in other apps never reach Quorvane, so the shortcuts can't work. They "
    "work on desktops that offer global shortcuts, like KDE Plasma, or when you log in to an X11 session.";

// Where the global hot keys are heard.
enum class HotKeyReach {
  Everywhere,    // whatever program is in front (grabs on an X session)
  Desktop,       // through the desktop's global shortcuts, which may ask the
                 // person first and let them choose other keys
  XWindowsOnly,  // grabs on a Wayland session's X server: only while an X
                 // program's window is in front
  None,          // not at all
};

// "everywhere", "desktop", "xWindows", "none": the page's names.
constexpr std::string_view to_text(HotKeyReach reach) {
  switch (reach) {
    case HotKeyReach::Everywhere: return "everywhere";
    case HotKeyReach::Desktop: return "desktop";
    case HotKeyReach::XWindowsOnly: return "xWindows";
    case HotKeyReach::None: return "none";
  }
  return "none";
}

// A process id of the operating system.
using ProcessId = std::int32_t;

// The person's own act that the program answers (a hot key pressed, an item
// of the tray's menu clicked), with what the desktop told of it: a window
// manager that keeps the keyboard from windows that come unasked gives it to
// a window shown for an act it is told of.
struct UserAct {
  std::uint32_t x_time = 0;      // the X server's time of it; 0 when not told
  std::string activation_token;  // what a Wayland desktop handed over for it; empty when none
  friend bool operator==(const UserAct&, const UserAct&) = default;
};

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // --- Events to the page -------------------------------------------------
  // payload_json is one compact JSON text ("null" for no payload). An event
  // that cannot be delivered is dropped.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  virtual void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) = 0;
  // Whether a status emitted now would reach a page in view. When none
  // would, the shell notes that the pages missed one and asks for a fresh
  // one as soon as a page comes into view, so the caller need not emit it.
  // From any thread; true where the shell cannot tell.
  virtual bool status_seen();

  // Runs the task on the main thread, after the call returns.
  virtual void post(std::function<void()> task) = 0;

  // --- The main window ----------------------------------------------------
  // Unminimises, shows and focuses it. Called while the shell answers the
  // person's act (a hot key, the tray's menu), the window takes the keyboard
  // from the program in front.
  virtual void show() = 0;
  // Brings it forward, un-minimised, without activating the program or
  // taking the keyboard focus, then shows it.
  virtual void show_quietly() = 0;
  virtual void hide() = 0;
  // Asks for the user's attention (the critical kind) unless it is focused.
  virtual void ask_attention() = 0;
  virtual void stop_asking_attention() = 0;
  virtual void minimize() = 0;
  // What the main window is now, each answered by the main thread; none
  // when there is no main window, a field none when the shell could not
  // tell.
  struct WindowState {
    std::optional<bool> visible;
    std::optional<bool> minimized;
    std::optional<bool> focused;
  };
  virtual std::optional<WindowState> main_window_state() = 0;

  // --- Tray ---------------------------------------------------------------
  // Updates the tray's status text, tooltip, icon and entries from the
  // status just published, given as its JSON text.
  virtual void refresh_tray(std::string_view status_json) = 0;
  // Whether a panel shows the tray icon now. Without one, a hidden window
  // could be brought back only by starting the program again.
  virtual bool tray_shown();

  // --- Desktop notifications ----------------------------------------------
  virtual std::expected<void, std::string> notify(std::string_view title, std::string_view body) = 0;

  // --- Global hot keys ----------------------------------------------------
  // accelerator: "Ctrl+Alt+N" and the like. Fails with the system's reason
  // when the key cannot be taken (another program holds it), or with
  // NO_GLOBAL_KEYS when this desktop gives no program the keys pressed in
  // others.
  virtual std::expected<void, std::string> register_hot_key(std::string_view accelerator,
                                                            std::function<void()> on_press) = 0;
  virtual std::expected<void, std::string> unregister_hot_key(std::string_view accelerator) = 0;
  virtual bool hot_key_registered(std::string_view accelerator) = 0;
  // Where the keys would be heard; asked on the main thread.
  virtual HotKeyReach hot_key_reach() { return HotKeyReach::Everywhere; }

  // --- Menus ----------------------------------------------------------------
  // Pops the menu up over the main window at (x, y), logical pixels within
  // it; clicks reach the application's menu handler with the items' ids.
  // The shell's reason on failure.
  virtual std::expected<void, std::string> pop_up_menu(const menu::Menu& menu, double x, double y);

  // Opens the address in the default browser.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

  // Ends the program with the code, after the event loop has wound down.
  virtual void exit(int code) = 0;

  // --- Windows by label (the quick note's) ----------------------------------
  virtual bool has_window(std::string_view label) = 0;
  // Builds the window and returns once it exists or the build failed; from
  // another thread it waits for the main thread to build it.
  virtual std::expected<void, std::string> build_window(const WindowSpec& spec) = 0;
  virtual void destroy_window(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual void unminimize_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;
  // The shell's own centring.
  virtual void centre_window(std::string_view label) = 0;
  virtual void set_window_position(std::string_view label, PhysicalPosition position) = 0;
  virtual std::optional<PhysicalSize> window_outer_size(std::string_view label) = 0;
  // Where a window's frame is on the screen while it is shown (not hidden
  // or minimised); none otherwise, or when it cannot be read.
  virtual std::optional<DisplayArea> shown_window_area(std::string_view label);
  // False when there is no such window or it cannot be asked.
  virtual bool window_focused(std::string_view label) = 0;
  // None when there is no primary display or it cannot be read.
  virtual std::optional<DisplayArea> primary_display() = 0;

  // --- The program in front -------------------------------------------------
  virtual std::optional<ProcessId> front_app() = 0;
  // That program becomes active again (gets the keyboard back); nothing when
  // it no longer runs.
  virtual void activate_app(ProcessId pid) = 0;

  // A failed tray, menu or hot-key action, which has no page command to
  // answer: logs the message as a warning, shows the main window and sends
  // "action-error" with the message to every window.
  void report(std::string_view message);
};

}  // namespace quorvane_lib
