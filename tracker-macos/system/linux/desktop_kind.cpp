#include "tracker-macos/system/linux/desktop_kind.h"

#include <algorithm>
#include <cstdlib>

#include "tracker-core/unicode.h"
#include "tracker-macos/system/linux/wayland.h"

namespace tracker_macos::linux_system::desktop {

namespace {

bool set(const Environment& env, std::string_view name) {
  const auto value = env(name);
  return value && !value->empty();
}

std::string value(const Environment& env, std::string_view name) { return env(name).value_or(""); }

// The names XDG_CURRENT_DESKTOP lists, colon-separated, lower-cased.
std::vector<std::string> current_desktops(const Environment& env) {
  std::vector<std::string> out;
  const std::string all = tracker_core::unicode::ascii_lower(value(env, "XDG_CURRENT_DESKTOP"));
  std::string_view rest = all;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (const auto name = rest.substr(0, colon); !name.empty()) out.emplace_back(name);
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
  }
  return out;
}

std::optional<Kind> named_kind(const Environment& env) {
  // Compositors built on wlroots, as they name themselves there.
  static constexpr std::string_view WLROOTS[] = {"sway", "wlroots", "hyprland", "river", "wayfire", "labwc", "niri"};
  for (const std::string& name : current_desktops(env)) {
    if (name == "gnome" || name == "gnome-classic" || name == "gnome-flashback") return Kind::Gnome;
    if (name == "kde" || name == "plasma") return Kind::Kde;
    if (std::ranges::find(WLROOTS, name) != std::end(WLROOTS)) return Kind::Wlroots;
  }
  if (set(env, "SWAYSOCK")) return Kind::Wlroots;
  return std::nullopt;
}

Kind kind_of_globals(const std::vector<std::string>& globals) {
  const auto offers = [&](std::string_view interface) { return std::ranges::find(globals, interface) != globals.end(); };
  if (offers("org_kde_plasma_window_management") || offers("org_kde_plasma_shell")) return Kind::Kde;
  if (offers("gtk_shell1")) return Kind::Gnome;
  return Kind::Wlroots;
}

}  // namespace

std::string_view to_text(Kind kind) {
  switch (kind) {
    case Kind::X: return "an X session";
    case Kind::Wlroots: return "a wlroots compositor (Wayland)";
    case Kind::Kde: return "KDE Plasma (Wayland)";
    case Kind::Gnome: return "GNOME (Wayland)";
  }
  return "an X session";
}

std::optional<std::string> process_environment(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Display display_of(const Environment& env) {
  const bool wayland = set(env, "WAYLAND_DISPLAY") || env("XDG_SESSION_TYPE") == "wayland";
  if (!wayland) return Display::X11;
  return set(env, "DISPLAY") ? Display::WaylandWithX11 : Display::WaylandOnly;
}

std::optional<std::vector<std::string>> compositor_globals(const std::string& wayland_display) {
  if (wayland_display.empty()) return std::nullopt;
  wayland::Connection connection(wayland_display);
  if (connection.get() == nullptr) return std::nullopt;
  std::vector<std::string> out;
  for (const wayland::Global& g : connection.globals()) out.push_back(g.interface);
  return out;
}

Kind kind_of(const Environment& env, const Globals& globals) {
  if (display_of(env) == Display::X11) return Kind::X;
  if (const auto named = named_kind(env)) return *named;
  const auto offered = globals ? globals() : std::nullopt;
  return offered ? kind_of_globals(*offered) : Kind::Wlroots;
}

Session session_of(const Environment& env, const Globals& globals) {
  Session s;
  s.display = display_of(env);
  s.kind = kind_of(env, globals);
  s.wayland_display = value(env, "WAYLAND_DISPLAY");
  s.x_display = value(env, "DISPLAY");
  s.swaysock = value(env, "SWAYSOCK");
  s.runtime_dir = value(env, "XDG_RUNTIME_DIR");
  return s;
}

Session this_session() {
  const Environment env = process_environment;
  return session_of(env, [&] { return compositor_globals(value(env, "WAYLAND_DISPLAY")); });
}

}  // namespace tracker_macos::linux_system::desktop
