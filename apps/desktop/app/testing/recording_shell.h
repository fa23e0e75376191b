#pragma once
// A ShellPort that records every call as one line of text, for tests. Posted
// tasks wait until run_posted() so a test decides when the "main thread"
// runs them. Safe to call from several threads.

#include <algorithm>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/app/shell_port.h"

namespace quorvane_lib::testing {

class RecordingShell final : public ShellPort {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    record("emit " + std::string(event) + " " + std::string(payload_json));
  }
  void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) override {
    record("emit_to " + std::string(window) + " " + std::string(event) + " " + std::string(payload_json));
  }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  void show() override { record("show"); }
  void show_quietly() override { record("show_quietly"); }
  void hide() override { record("hide"); }
  void ask_attention() override { record("ask_attention"); }
  void stop_asking_attention() override { record("stop_asking_attention"); }
  void minimize() override { record("minimize"); }
  std::optional<WindowState> main_window_state() override {
    std::lock_guard lock(mutex_);
    return window_state_;
  }
  void refresh_tray(std::string_view status_json) override {
    record("refresh_tray");
    std::lock_guard lock(mutex_);
    tray_status_ = std::string(status_json);
  }
  bool tray_shown() override {
    std::lock_guard lock(mutex_);
    return tray_shown_;
  }
  bool status_seen() override {
    std::lock_guard lock(mutex_);
    return status_seen_;
  }
  std::expected<void, std::string> notify(std::string_view title, std::string_view body) override {
    record("notify " + std::string(title) + " | " + std::string(body));
    std::lock_guard lock(mutex_);
    if (notify_failure_) return std::unexpected(*notify_failure_);
    return {};
  }
  std::expected<void, std::string> register_hot_key(std::string_view accelerator,
                                                    std::function<void()> on_press) override {
    record("register_hot_key " + std::string(accelerator));
    std::lock_guard lock(mutex_);
    if (no_global_keys_) return std::unexpected(std::string(NO_GLOBAL_KEYS));
    if (taken_by_others_.contains(std::string(accelerator))) return std::unexpected(std::string("key taken"));
    hot_keys_[std::string(accelerator)] = std::move(on_press);
    return {};
  }
  std::expected<void, std::string> unregister_hot_key(std::string_view accelerator) override {
    record("unregister_hot_key " + std::string(accelerator));
    std::lock_guard lock(mutex_);
    hot_keys_.erase(std::string(accelerator));
    return {};
  }
  bool hot_key_registered(std::string_view accelerator) override {
    std::lock_guard lock(mutex_);
    return hot_keys_.contains(std::string(accelerator));
  }
  std::expected<void, std::string> pop_up_menu(const menu::Menu& menu, double x, double y) override {
    record("pop_up_menu " + std::to_string(x) + "," + std::to_string(y));
    std::lock_guard lock(mutex_);
    last_menu_ = menu;
    if (menu_failure_) return std::unexpected(*menu_failure_);
    return {};
  }
  std::expected<void, std::string> open_url(std::string_view url) override {
    record("open_url " + std::string(url));
    return {};
  }
  void exit(int code) override { record("exit " + std::to_string(code)); }

  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  std::expected<void, std::string> build_window(const WindowSpec& spec) override {
    record("build_window " + spec.label);
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = before_build_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (build_failure_) return std::unexpected(*build_failure_);
    windows_[spec.label] = Window{.spec = spec, .visible = spec.visible};
    return {};
  }
  void destroy_window(std::string_view label) override {
    record("destroy_window " + std::string(label));
    std::lock_guard lock(mutex_);
    windows_.erase(std::string(label));
  }
  void show_window(std::string_view label) override {
    record("show_window " + std::string(label));
    with_window(label, [](Window& w) { w.visible = true; });
  }
  void hide_window(std::string_view label) override {
    record("hide_window " + std::string(label));
    with_window(label, [](Window& w) { w.visible = w.focused = false; });
  }
  void unminimize_window(std::string_view label) override { record("unminimize_window " + std::string(label)); }
  void focus_window(std::string_view label) override {
    record("focus_window " + std::string(label));
    with_window(label, [](Window& w) { w.focused = true; });
  }
  void centre_window(std::string_view label) override { record("centre_window " + std::string(label)); }
  void set_window_position(std::string_view label, PhysicalPosition position) override {
    record("set_window_position " + std::string(label) + " " + std::to_string(position.x) + "," +
           std::to_string(position.y));
  }
  std::optional<PhysicalSize> window_outer_size(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || !outer_size_) return std::nullopt;
    return outer_size_;
  }
  std::optional<DisplayArea> shown_window_area(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = shown_areas_.find(std::string(label));
    return it == shown_areas_.end() ? std::nullopt : std::optional(it->second);
  }
  bool window_focused(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it != windows_.end() && it->second.focused;
  }
  std::optional<DisplayArea> primary_display() override {
    std::lock_guard lock(mutex_);
    return display_;
  }
  std::optional<ProcessId> front_app() override {
    std::lock_guard lock(mutex_);
    return front_app_;
  }
  void activate_app(ProcessId pid) override { record("activate_app " + std::to_string(pid)); }

  // --- For the test -------------------------------------------------------

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::optional<std::string> tray_status() const {
    std::lock_guard lock(mutex_);
    return tray_status_;
  }
  // Runs the posted tasks, including those they post; returns how many ran.
  std::size_t run_posted() {
    std::size_t n = 0;
    for (;;) {
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        tasks.swap(posted_);
      }
      if (tasks.empty()) return n;
      for (auto& task : tasks) task();
      n += tasks.size();
    }
  }
  // Presses a registered hot key; false when it is not registered.
  bool press(std::string_view accelerator) {
    std::function<void()> on_press;
    {
      std::lock_guard lock(mutex_);
      auto it = hot_keys_.find(std::string(accelerator));
      if (it == hot_keys_.end()) return false;
      on_press = it->second;
    }
    on_press();
    return true;
  }
  // The next notifications fail with this text (none: they succeed).
  void fail_notifications(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    notify_failure_ = std::move(text);
  }
  // What main_window_state answers (none: there is no main window).
  void set_window_state(std::optional<WindowState> state) {
    std::lock_guard lock(mutex_);
    window_state_ = state;
  }
  // The window as the shell holds it; none when there is no such window.
  struct Window {
    WindowSpec spec;
    bool visible = false;
    bool focused = false;
  };
  std::optional<Window> window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return std::nullopt;
    return it->second;
  }
  // The next builds fail with this text (none: they succeed).
  void fail_builds(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    build_failure_ = std::move(text);
  }
  // Runs at the start of every build, outside the shell's lock: a test can
  // hold a build there.
  void before_build(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    before_build_ = std::move(hook);
  }
  // What the shell answers about the screen (none: it cannot be read). Every
  // window has the one outer size.
  void set_primary_display(std::optional<DisplayArea> display) {
    std::lock_guard lock(mutex_);
    display_ = display;
  }
  // Where a window is while shown; none: not on screen.
  void set_shown_area(const std::string& label, std::optional<DisplayArea> area) {
    std::lock_guard lock(mutex_);
    if (area) shown_areas_[label] = *area;
    else shown_areas_.erase(label);
  }
  void set_outer_size(std::optional<PhysicalSize> size) {
    std::lock_guard lock(mutex_);
    outer_size_ = size;
  }
  void set_front_app(std::optional<ProcessId> pid) {
    std::lock_guard lock(mutex_);
    front_app_ = pid;
  }
  // The menu last popped up.
  std::optional<menu::Menu> last_menu() const {
    std::lock_guard lock(mutex_);
    return last_menu_;
  }
  // The next pop-up menus fail with this text (none: they show).
  void fail_menus(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    menu_failure_ = std::move(text);
  }
  // Another program holds this key.
  void take_key(std::string accelerator) {
    std::lock_guard lock(mutex_);
    taken_by_others_.insert({std::move(accelerator), {}});
  }
  // A desktop that gives no program the keys pressed in others.
  void lose_global_keys() {
    std::lock_guard lock(mutex_);
    no_global_keys_ = true;
  }
  // No page is in view to see a status (or one is again).
  void set_status_seen(bool seen) {
    std::lock_guard lock(mutex_);
    status_seen_ = seen;
  }
  // No panel shows the tray icon (or one does again).
  void set_tray_shown(bool shown) {
    std::lock_guard lock(mutex_);
    tray_shown_ = shown;
  }

 private:
  template <class F>
  void with_window(std::string_view label, F&& change) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(std::string(label)); it != windows_.end()) change(it->second);
  }
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::function<void()>> posted_;
  std::map<std::string, std::function<void()>> hot_keys_;
  std::map<std::string, int> taken_by_others_;
  bool no_global_keys_ = false;
  bool tray_shown_ = true;
  bool status_seen_ = true;
  std::optional<std::string> tray_status_;
  std::optional<std::string> notify_failure_;
  std::optional<WindowState> window_state_ = WindowState{false, false, false};
  std::map<std::string, Window> windows_;
  std::optional<std::string> build_failure_;
  std::function<void()> before_build_;
  std::optional<DisplayArea> display_ = DisplayArea{{0, 0}, {1920, 1080}};
  std::optional<PhysicalSize> outer_size_ = PhysicalSize{380, 400};
  std::map<std::string, DisplayArea> shown_areas_;
  std::optional<ProcessId> front_app_;
  std::optional<menu::Menu> last_menu_;
  std::optional<std::string> menu_failure_;
};

}  // namespace quorvane_lib::testing
