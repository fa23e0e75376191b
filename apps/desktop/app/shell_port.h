#pragma once
// What the work state, the sync, the quick notes and the updates need of the
// window shell. The shell's implementation carries every call out on the
// main thread and may be called from any thread; a failed window call is
// ignored by its callers, so only the calls whose failure someone reports
// return one. Tests use the recording fake (testing/recording_shell.h).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane_lib {

// The windows' labels.
namespace window_label {
inline constexpr std::string_view main = "main";
inline constexpr std::string_view note = "note";
}  // namespace window_label

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // --- Events to the page -------------------------------------------------
  // payload_json is one compact JSON text ("null" for no payload). An event
  // that cannot be delivered is dropped.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  virtual void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) = 0;

  // Runs the task on the main thread, after the call returns.
  virtual void post(std::function<void()> task) = 0;

  // --- The main window ----------------------------------------------------
  // Unminimises, shows and focuses it.
  virtual void show() = 0;
  // Brings it forward without activating the program or taking the keyboard
  // focus, then shows it.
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

  // --- Desktop notifications ----------------------------------------------
  virtual std::expected<void, std::string> notify(std::string_view title, std::string_view body) = 0;

  // --- Global hot keys ----------------------------------------------------
  // accelerator: "Ctrl+Alt+N" and the like. Fails with the system's reason
  // when the key cannot be taken (another program holds it).
  virtual std::expected<void, std::string> register_hot_key(std::string_view accelerator,
                                                            std::function<void()> on_press) = 0;
  virtual std::expected<void, std::string> unregister_hot_key(std::string_view accelerator) = 0;
  virtual bool hot_key_registered(std::string_view accelerator) = 0;

  // Opens the address in the default browser.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

  // Ends the program with the code, after the event loop has wound down.
  virtual void exit(int code) = 0;

  // A failed tray, menu or hot-key action, which has no page command to
  // answer: logs the message as a warning, shows the main window and sends
  // "action-error" with the message to every window.
  void report(std::string_view message);
};

}  // namespace quorvane_lib
