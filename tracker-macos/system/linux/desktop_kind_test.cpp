#include "tracker-macos/system/linux/desktop_kind.h"

#include <gtest/gtest.h>

#include <map>

namespace tracker_macos::linux_system::desktop {
namespace {

Environment environment(const std::map<std::string, std::string>& vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DesktopKind, OneRuleForTheSessionAndItsDesktop) {
  using Vars = std::map<std::string, std::string>;
  using Offered = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    Vars vars;
    Offered globals;  // what the compositor offers, when asked
    Display display;
    Kind kind;
    bool asks_compositor;
  };
  const Offered none;
  const Offered kwin{{"wl_seat", "org_kde_plasma_window_management", "ext_idle_notifier_v1"}};
  const Offered mutter{{"wl_seat", "gtk_shell1", "zwp_idle_inhibit_manager_v1"}};
  const Offered sway{{"wl_seat", "zwlr_foreign_toplevel_manager_v1", "zwlr_screencopy_manager_v1"}};
  const Case cases[] = {
      {"an X session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, kwin, Display::X11, Kind::X, false},
      {"no session type said", {{"DISPLAY", ":0"}}, none, Display::X11, Kind::X, false},
      {"KDE on X", {{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, none, Display::X11, Kind::X, false},
      {"an empty Wayland display", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, none, Display::X11, Kind::X, false},
      {"GNOME named", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       sway, Display::WaylandWithX11, Kind::Gnome, false},
      {"KDE named", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, none, Display::WaylandOnly,
       Kind::Kde, false},
      {"sway named", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}}, kwin, Display::WaylandOnly,
       Kind::Wlroots, false},
      {"sway's socket", {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}}, kwin,
       Display::WaylandOnly, Kind::Wlroots, false},
      {"Wayland said by the session type only", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"},
       {"XDG_CURRENT_DESKTOP", "GNOME"}}, none, Display::WaylandWithX11, Kind::Gnome, false},
      {"KWin by its globals", {{"WAYLAND_DISPLAY", "wayland-0"}}, kwin, Display::WaylandOnly, Kind::Kde, true},
      {"Mutter by its globals", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Unity7"}}, mutter,
       Display::WaylandOnly, Kind::Gnome, true},
      {"wlroots by its globals", {{"WAYLAND_DISPLAY", "wayland-0"}}, sway, Display::WaylandOnly, Kind::Wlroots, true},
      {"a compositor that can't be asked", {{"WAYLAND_DISPLAY", "wayland-0"}}, none, Display::WaylandOnly,
       Kind::Wlroots, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    const Session s = session_of(environment(c.vars), [&] {
      asked = true;
      return c.globals;
    });
    EXPECT_EQ(s.display, c.display);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(asked, c.asks_compositor);
  }
}

}  // namespace
}  // namespace tracker_macos::linux_system::desktop
