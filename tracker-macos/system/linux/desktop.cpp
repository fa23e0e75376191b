#include "tracker-macos/system/linux/desktop.h"

#include "tracker-macos/system/linux/wayland_desktop.h"
#include "tracker-macos/system/linux/x_desktop.h"

namespace tracker_macos::linux_system::desktop {

std::unique_ptr<Desktop> make(const Session& session, Shared shared) {
  switch (session.kind) {
    case Kind::X: return make_x(shared);
    case Kind::Wlroots: return make_wlroots(session, shared);
    case Kind::Kde: return make_kde(session, shared);
    case Kind::Gnome: return make_gnome(session, shared);
  }
  return make_x(shared);
}

}  // namespace tracker_macos::linux_system::desktop
