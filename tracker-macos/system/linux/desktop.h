#pragma once
// One desktop's readers behind one interface, chosen once, when the system
// object is made, by the session's kind (desktop_kind.h):
// - X: the X server tells everything (active window, stacking list, RandR,
//   the root window's pixels, its idle clock).
// - wlroots (sway and others): the foreign-toplevel list names the active
//   window's app id; sway's IPC gives each window's process and place;
//   without it a window's process is found by its app id, and its place is
//   not known. Screencopy copies each output, else the desktop portal.
// - KDE: a KWin script reports the windows with their processes and places;
//   the desktop portal takes the screenshots, where the person allowed it.
// - GNOME: the program's own Shell extension, where the person installed
//   it, tells the focused window, the windows with their processes and
//   places, where notifications show and the monitors, and takes the
//   screenshots where the desktop portal was not allowed to; without it,
//   no window list and no window's place is known.
// On Wayland, what the compositor does not tell is asked of the
// accessibility bus and then of XWayland.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tracker-macos/mac_system.h"
#include "tracker-macos/system/linux/desktop_kind.h"
#include "tracker-macos/system/linux/idle.h"
#include "tracker-macos/system/linux/screens.h"

namespace tracker_macos::linux_system {

namespace atspi {
class Atspi;
}
namespace x11 {
class Connection;
}

namespace desktop {

// What every desktop's readers share with the rest of the Linux system.
struct Shared {
  x11::Connection& x;    // the session's X server (XWayland's on Wayland)
  atspi::Atspi& atspi;   // the accessibility bus
  // The program's own file, as the desktop is told of it; none when unknown.
  const std::optional<std::string>& program;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual Kind kind() const = 0;
  // Whether the X server is given all of the session's input, so that an
  // input it did not deliver went astray.
  virtual bool x_sees_all_input() const { return false; }
  // The clocks that time the person's input, in the order they are tried.
  virtual std::vector<idle::Source> idle_sources() const = 0;
  // When the pointer last moved (monotonic ns), where the desktop tells it
  // apart from the compositor's idle notifications; empty elsewhere. Any
  // thread may call it while the desktop lives.
  virtual std::function<std::optional<std::int64_t>()> pointer_moves() { return {}; }

  virtual std::optional<Pid> front_pid() = 0;
  // The app ids the compositor showed for the process's windows.
  virtual std::vector<std::string> app_ids(Pid) { return {}; }
  // Gives the keyboard back to the process's window.
  virtual void activate(Pid pid) = 0;

  // Front to back; windows whose place is not known come without bounds.
  // None where no list is read.
  virtual std::optional<std::vector<WindowInfo>> windows() = 0;
  // Whether the last windows() found the desktop's own view over the windows.
  virtual bool showing_overview() { return false; }
  virtual std::optional<std::vector<screens::Monitor>> monitors() = 0;

  // The screen can be copied on this session, with the windows' places
  // known where private ones are to be hidden.
  virtual bool can_capture() = 0;
  // Asks the person to be allowed to copy the screen, where the desktop
  // asks.
  virtual void ask_to_capture() {}
  // What still stands in the way of screenshots, where the program sets
  // them up itself (GNOME's extension).
  virtual PermissionSetup capture_setup() { return PermissionSetup::None; }
  // Sets them up, at the person's click; why not.
  virtual std::expected<void, std::string> set_up_capture() { return {}; }
  virtual std::optional<std::vector<CaptureDisplay>> displays() = 0;
  virtual std::optional<Picture> capture(const CaptureDisplay& display, std::uint32_t width, std::uint32_t height,
                                         std::chrono::milliseconds wait) = 0;
};

std::unique_ptr<Desktop> make(const Session& session, Shared shared);

}  // namespace desktop
}  // namespace tracker_macos::linux_system
