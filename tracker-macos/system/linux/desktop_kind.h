#pragma once
// Which desktop the program runs on, decided once when it starts, by one
// rule for every part of it (the window toolkit, the hot keys, the readers
// of the machine): from what the session tells its programs and, where that
// says too little, from what the compositor offers.
//
// - An X session: the X server sees all input and every window.
// - A Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland"):
//   the X server beside it, where there is one, is XWayland, which sees only
//   X programs; the rest is the compositor's and the desktop's to tell, each
//   its own way: GNOME (Mutter), KDE Plasma (KWin), or wlroots compositors
//   (sway and others).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tracker_macos::linux_system::desktop {

enum class Display { X11, WaylandWithX11, WaylandOnly };
enum class Kind { X, Wlroots, Kde, Gnome };

std::string_view to_text(Kind kind);

// The value of an environment variable; none when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> process_environment(std::string_view name);

// Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE says "wayland";
// with an X server beside it when DISPLAY is set.
Display display_of(const Environment& env);

// The interfaces the compositor offers (its globals); none when it couldn't
// be asked.
using Globals = std::function<std::optional<std::vector<std::string>>()>;

// The globals of the compositor at WAYLAND_DISPLAY, asked with a bounded
// round trip.
std::optional<std::vector<std::string>> compositor_globals(const std::string& wayland_display);

// On Wayland: the desktop XDG_CURRENT_DESKTOP names (GNOME, KDE, a wlroots
// compositor), else SWAYSOCK's sway, else the one the compositor's globals
// show; a compositor that shows none of them is taken for a wlroots one,
// whose protocols are the ones other compositors adopt.
Kind kind_of(const Environment& env, const Globals& globals);

// What the readers need of the session, read once.
struct Session {
  Display display = Display::X11;
  Kind kind = Kind::X;
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string x_display;        // DISPLAY
  std::string swaysock;         // SWAYSOCK
  std::string runtime_dir;      // XDG_RUNTIME_DIR
};

Session session_of(const Environment& env, const Globals& globals);
// The process's own session, the compositor asked where needed.
Session this_session();

}  // namespace tracker_macos::linux_system::desktop
