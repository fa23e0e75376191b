#pragma once
// The kind of desktop session the program starts in, from the environment
// the session gives its programs, and what follows for the window toolkit.
// The window runs on a Wayland session's X server for older programs
// (XWayland): there it can be raised and placed as the program needs, and
// global hot keys can fall back to grabs on that server where the desktop
// offers no global shortcuts of its own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane_lib::shell {

enum class Session { X11, WaylandWithX11, WaylandOnly };

// The value of an environment variable; none when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> process_environment(std::string_view name);

// Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE says "wayland";
// with an X server beside it when DISPLAY is set.
Session session_of(const Environment& env);

// The backends to allow the toolkit before it starts: "x11" on a Wayland
// session with an X server, none (the toolkit's own choice) otherwise, and
// none whenever GDK_BACKEND names a choice of the person's.
std::optional<std::string_view> toolkit_backends(const Environment& env);

}  // namespace quorvane_lib::shell
