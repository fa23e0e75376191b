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
  std::expected<void, std::string> open_url(std::string_view url) override {
    record("open_url " + std::string(url));
    return {};
  }
  void exit(int code) override { record("exit " + std::to_string(code)); }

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
  // Another program holds this key.
  void take_key(std::string accelerator) {
    std::lock_guard lock(mutex_);
    taken_by_others_.insert({std::move(accelerator), {}});
  }

 private:
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::function<void()>> posted_;
  std::map<std::string, std::function<void()>> hot_keys_;
  std::map<std::string, int> taken_by_others_;
  std::optional<std::string> tray_status_;
  std::optional<std::string> notify_failure_;
  std::optional<WindowState> window_state_ = WindowState{false, false, false};
};

}  // namespace quorvane_lib::testing
