#include "apps/desktop/app/shell/desktop_session.h"

namespace quorvane_lib::shell {

namespace desktop = tracker_macos::linux_system::desktop;

std::optional<std::string_view> toolkit_backends(const Environment& env) {
  if (const auto chosen = env("GDK_BACKEND"); chosen && !chosen->empty()) return std::nullopt;
  if (desktop::display_of(env) == desktop::Display::WaylandWithX11) return "x11";
  return std::nullopt;
}

}  // namespace quorvane_lib::shell
