#include "apps/desktop/app/shortcuts/hot_keys.h"

#include "apps/desktop/app/shortcuts/portal_hot_keys.h"
#include "apps/desktop/app/shortcuts/x_hot_keys.h"
#include "tracker-core/log.h"

namespace quorvane_lib::shortcuts {

namespace {
constexpr std::string_view LOG_TARGET = "quorvane_lib::shortcuts";
}

ChosenHotKeys choose(OnWayland wayland, GDBusConnection* bus, const char* display,
                     std::function<void(std::vector<std::string> accelerators, std::string why)> refused) {
  if (wayland == OnWayland::Yes) {
    // Wayland gives no program the keys pressed in another; a desktop that
    // lets programs have some offers them through its portal.
    auto portal = PortalHotKeys::open(bus, std::move(refused));
    if (portal) {
      tracker_core::log::info(LOG_TARGET, "The hot keys are the desktop's global shortcuts");
      return {HotKeyReach::Desktop, std::move(*portal)};
    }
    tracker_core::log::info(LOG_TARGET, "The desktop gives no global shortcuts: " + portal.error());
  }
  auto grabs = XHotKeys::open(display);
  if (!grabs) {
    // Only a Wayland session without XWayland starts the window with no X
    // server to grab keys on.
    tracker_core::log::warn(LOG_TARGET, "No global keys: " + grabs.error());
    return {HotKeyReach::None, nullptr};
  }
  if (wayland == OnWayland::Yes) {
    tracker_core::log::info(LOG_TARGET, "The hot keys are X grabs: they fire only while an X program is in front");
  }
  return {wayland == OnWayland::Yes ? HotKeyReach::XWindowsOnly : HotKeyReach::Everywhere, std::move(*grabs)};
}

}  // namespace quorvane_lib::shortcuts
