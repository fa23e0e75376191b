// GNOME: Mutter tells no client which window is active or where windows
// are. The program's own Shell extension does (gnome_shell.h), once the
// person installed it: the focused window, the windows with their places,
// where notifications show, and a picture of the screen where the desktop
// portal may not take one. Without it, the front program comes from the
// accessibility bus, else XWayland, and no window list is read, so no
// screenshot can hide a private window. The idle clock is Mutter's idle
// monitor.

#include <atomic>
#include <mutex>

#include "tracker-core/clock.h"
#include "tracker-macos/system/linux/gnome_shell.h"
#include "tracker-macos/system/linux/shell_extension.h"
#include "tracker-macos/system/linux/wayland_desktop.h"

namespace tracker_macos::linux_system::desktop {
namespace {

// Where the person stands with the extension is read from the Shell at
// most this often while the extension does not answer.
constexpr std::int64_t SETUP_CHECK_NS = 5'000'000'000;

std::int64_t mono_ns() { return tracker_core::SystemClock::instance().mono_ns(); }

WindowInfo shown(const gnome_shell::Window& w) {
  WindowInfo info;
  if (w.program.pid != 0) info.owner_pid = w.program.pid;
  info.bounds = w.frame;
  info.name = w.program.title;
  const bool notification = w.kind == gnome_shell::Window::Kind::Notification;
  const bool popup = w.kind == gnome_shell::Window::Kind::Popup;
  info.layer = notification || popup                          ? screens::MENU_LAYER
               : w.kind == gnome_shell::Window::Kind::Dock ? screens::DOCK_LAYER
                                                           : 0;
  info.notification = notification;
  if (w.opacity < 1) info.alpha = w.opacity;
  return info;
}

// Notifications the Shell draws over every window (a banner, the list
// under the clock): anyone's messages, whoever sent them.
WindowInfo notifications(const PointRect& frame) {
  WindowInfo info;
  info.bounds = frame;
  info.layer = screens::MENU_LAYER;
  info.notification = true;
  return info;
}

class GnomeDesktop final : public WaylandDesktop {
 public:
  GnomeDesktop(const Session& session, Shared shared) : WaylandDesktop(session, shared) {
    if (shared.program) extension_.emplace(*shared.program);
  }

  Kind kind() const override { return Kind::Gnome; }
  std::vector<idle::Source> idle_sources() const override { return {idle::Source::MutterIdleMonitor}; }

  std::optional<Pid> front_pid() override {
    if (const auto state = shell_state(false)) {
      if (!state->focus) return std::nullopt;
      if (state->focus->pid != 0) return state->focus->pid;
    }
    return fallback_front();
  }

  std::optional<std::vector<WindowInfo>> windows() override {
    const auto state = shell_state(true);
    overview_ = state && state->overview;
    // The Shell's own views show the windows elsewhere, or not at all.
    if (!state || state->overview || state->locked) return std::nullopt;
    std::vector<WindowInfo> out;
    for (const PointRect& n : state->notifications) out.push_back(notifications(n));
    for (const gnome_shell::Window& w : state->windows) out.push_back(shown(w));
    return out;
  }

  bool showing_overview() override { return overview_; }

  // Only the extension tells where windows are: a screen copied without
  // it could show a private window unhidden. Asked while the status is
  // built: never waits behind a reading.
  bool can_capture() override { return shell_.answers(); }

  // The extension is what the person is asked for, not the portal.
  void ask_to_capture() override {}

  PermissionSetup capture_setup() override {
    if (!extension_ || shell_.answers()) return PermissionSetup::None;
    std::lock_guard lock(setup_mutex_);
    const std::int64_t now = mono_ns();
    if (!setup_checked_ns_ || now - *setup_checked_ns_ >= SETUP_CHECK_NS) {
      setup_ = extension_->setup().value_or(PermissionSetup::None);
      setup_checked_ns_ = now;
    }
    return setup_;
  }

  std::expected<void, std::string> set_up_capture() override {
    if (!extension_) return std::unexpected(std::string("Couldn't find this program's own file"));
    auto installed = extension_->install();
    shell_.ask_again();
    std::lock_guard lock(setup_mutex_);
    setup_checked_ns_.reset();
    return installed;
  }

 protected:
  std::optional<PointRect> layout() override {
    const auto state = shell_state(false);
    if (!state) return std::nullopt;
    return state->screen();
  }

  // The portal's, where the person allowed it; else the Shell's own.
  std::optional<Picture> whole_screen() override {
    if (auto picture = WaylandDesktop::whole_screen()) return picture;
    return shell_.screenshot();
  }

 private:
  // What the extension tells: the last reading unless the Shell said it
  // changed, or afresh.
  std::optional<gnome_shell::State> shell_state(bool fresh) {
    auto state = fresh ? shell_.read() : shell_.recent();
    if (!state) return std::nullopt;
    for (const gnome_shell::Window& w : state->windows) {
      if (w.program.pid != 0) remember(w.program.pid, w.program.app_id);
    }
    if (state->focus && state->focus->pid != 0) remember(state->focus->pid, state->focus->app_id);
    return state;
  }

  gnome_shell::Shell shell_{loop_};
  // The program's own extension, for the program's file.
  std::optional<shell_extension::Extension> extension_;
  std::atomic<bool> overview_{false};  // as the last window list found
  std::mutex setup_mutex_;
  PermissionSetup setup_ = PermissionSetup::None;
  std::optional<std::int64_t> setup_checked_ns_;
};

}  // namespace

std::unique_ptr<Desktop> make_gnome(const Session& session, Shared shared) {
  return std::make_unique<GnomeDesktop>(session, shared);
}

}  // namespace tracker_macos::linux_system::desktop
