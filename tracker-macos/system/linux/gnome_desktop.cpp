// GNOME: Mutter tells no client which window is active or where windows
// are. The front program comes from the accessibility bus, else XWayland;
// no window list is read, so no screenshot can hide a private window. The
// idle clock is Mutter's idle monitor.

#include "tracker-macos/system/linux/wayland_desktop.h"

namespace tracker_macos::linux_system::desktop {
namespace {

class GnomeDesktop final : public WaylandDesktop {
 public:
  using WaylandDesktop::WaylandDesktop;

  Kind kind() const override { return Kind::Gnome; }
  std::vector<idle::Source> idle_sources() const override { return {idle::Source::MutterIdleMonitor}; }

  std::optional<Pid> front_pid() override { return fallback_front(); }
  std::optional<std::vector<WindowInfo>> windows() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<Desktop> make_gnome(const Session& session, Shared shared) {
  return std::make_unique<GnomeDesktop>(session, shared);
}

}  // namespace tracker_macos::linux_system::desktop
