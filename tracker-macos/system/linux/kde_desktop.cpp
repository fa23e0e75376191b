// KDE Plasma: KWin tells no client which window is active or where windows
// are, so a KWin script reports them as they change (kwin.h): the windows
// it lists and, on its own, the active one of any kind.
// The desktop portal takes the screenshots. The idle clock: KWin's idle
// notifications, with the pointer moves its script tells (which an idle
// inhibitor does not hide), else KDE's screen saver service.

#include <algorithm>

#include "tracker-macos/system/linux/kwin.h"
#include "tracker-macos/system/linux/wayland_desktop.h"

namespace tracker_macos::linux_system::desktop {
namespace {

WindowInfo reported(const kwin::Window& w, bool stacked) {
  WindowInfo info;
  if (w.pid != 0) info.owner_pid = w.pid;
  info.bounds = w.frame;
  info.name = w.title;
  // A program's pop-ups are no windows of a page of their own: they go with
  // whatever its windows show.
  info.layer = w.notification || w.popup ? screens::MENU_LAYER : w.dock ? screens::DOCK_LAYER : 0;
  info.notification = w.notification;
  if (w.opacity < 1) info.alpha = w.opacity;
  // Without KWin's stacking order no window may be taken to cover
  // another: shown as see-through, a private window is hidden whole.
  if (!stacked) info.alpha = 0;
  return info;
}

class KdeDesktop final : public WaylandDesktop {
 public:
  KdeDesktop(const Session& session, Shared shared) : WaylandDesktop(session, shared) {
    if (!session.runtime_dir.empty()) kwin_.emplace(session.runtime_dir);
  }

  Kind kind() const override { return Kind::Kde; }
  std::vector<idle::Source> idle_sources() const override {
    return {idle::Source::ExtIdleNotify, idle::Source::KdeIdle, idle::Source::ScreenSaverService};
  }
  // KWin's script tells them whether or not an idle inhibitor is held.
  std::function<std::optional<std::int64_t>()> pointer_moves() override {
    if (!kwin_) return {};
    return [this] { return kwin_->pointer_moved(); };
  }

  std::optional<Pid> front_pid() override {
    {
      std::lock_guard lock(mutex_);
      if (const auto report = kwin_report()) {
        if (!report->front) return std::nullopt;
        if (report->front->pid != 0) return report->front->pid;
      }
    }
    return fallback_front();
  }

  std::optional<std::vector<WindowInfo>> windows() override {
    std::lock_guard lock(mutex_);
    const auto report = kwin_report();
    if (!report) return std::nullopt;
    std::vector<WindowInfo> out;
    for (const kwin::Window& w : report->windows) out.push_back(reported(w, report->stacked));
    return out;
  }

 protected:
  std::optional<PointRect> layout() override {
    std::lock_guard lock(mutex_);
    const auto report = kwin_report();
    if (!report || report->screen.width <= 0) return std::nullopt;
    return report->screen;
  }

 private:
  // KWin's last report, which the script sends at each change; with the
  // lock held.
  std::optional<kwin::Report> kwin_report() {
    if (!kwin_) return std::nullopt;
    auto report = kwin_->read();
    if (!report) return std::nullopt;
    if (const std::uint64_t count = kwin_->reports(); count != reports_seen_) {
      reports_seen_ = count;
      for (const kwin::Window& w : report->windows) {
        if (w.pid != 0) remember(w.pid, w.window_class);
      }
      if (report->front && report->front->pid != 0) {
        remember(report->front->pid, report->front->window_class);
        remember(report->front->pid, report->front->desktop_file);
      }
    }
    return report;
  }

  std::optional<kwin::KWin> kwin_;  // where there is a runtime folder for its script
  // The tracker thread reads the desktop, and the quick note asks which
  // program is in front from a thread of its own.
  std::mutex mutex_;
  std::uint64_t reports_seen_ = 0;
};

}  // namespace

std::unique_ptr<Desktop> make_kde(const Session& session, Shared shared) {
  return std::make_unique<KdeDesktop>(session, shared);
}

}  // namespace tracker_macos::linux_system::desktop
