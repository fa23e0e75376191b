#pragma once
// A shell whose hot keys are real ones (X grabs, the portal's shortcuts) and
// which does nothing else but count what a key press asks of the window and
// keep what is reported.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/shortcuts/hot_keys.h"

namespace quorvane_lib::shortcuts::testing {

// Everything a shell does, as nothing, but for the hot keys.
class KeysShell final : public ShellPort {
 public:
  explicit KeysShell(HotKeys& keys) : keys_(keys) {}
  void emit(std::string_view event, std::string_view payload) override {
    events.push_back(std::string(event) + " " + std::string(payload));
  }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  void post(std::function<void()> task) override { task(); }
  void show() override { ++shown; }
  void show_quietly() override {}
  void hide() override { ++hidden; }
  void ask_attention() override {}
  void stop_asking_attention() override {}
  void minimize() override {}
  std::optional<WindowState> main_window_state() override { return WindowState{visible, false, visible}; }
  void refresh_tray(std::string_view) override {}
  std::expected<void, std::string> notify(std::string_view, std::string_view) override { return {}; }
  std::expected<void, std::string> register_hot_key(std::string_view key, std::function<void()> on_press) override {
    return keys_.grab(key, [on_press = std::move(on_press)](const UserAct&) { on_press(); });
  }
  std::expected<void, std::string> unregister_hot_key(std::string_view key) override { return keys_.ungrab(key); }
  bool hot_key_registered(std::string_view key) override { return keys_.grabbed(key); }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }
  void exit(int) override {}
  bool has_window(std::string_view) override { return false; }
  std::expected<void, std::string> build_window(const WindowSpec&) override { return {}; }
  void destroy_window(std::string_view) override {}
  void show_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void unminimize_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  void centre_window(std::string_view) override {}
  void set_window_position(std::string_view, PhysicalPosition) override {}
  std::optional<PhysicalSize> window_outer_size(std::string_view) override { return std::nullopt; }
  bool window_focused(std::string_view) override { return false; }
  std::optional<DisplayArea> primary_display() override { return std::nullopt; }
  std::optional<ProcessId> front_app() override { return std::nullopt; }
  void activate_app(ProcessId) override {}

  std::vector<std::string> events;  // each "event payload"
  int shown = 0;
  int hidden = 0;
  bool visible = false;

 private:
  HotKeys& keys_;
};

}  // namespace quorvane_lib::shortcuts::testing
