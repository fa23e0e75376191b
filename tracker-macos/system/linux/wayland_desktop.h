#pragma once
// A Wayland session as the Linux system reads it: the front program and
// the windows from the compositor's own lists, and the screen from the
// compositor's copies. Each compositor tells it its own way:
// - wlroots (sway and others): the foreign-toplevel list names the active
//   window's app id; sway's IPC gives each window's process and place;
//   without it a window's process is found by its app id, and its place is
//   not known. Screencopy copies each output.
// - none of these (GNOME, KDE): no list and no copy.
// What no compositor tells, the caller asks elsewhere (the accessibility
// bus, XWayland).

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tracker-macos/mac_system.h"
#include "tracker-macos/system/linux/compositor.h"
#include "tracker-macos/system/linux/front.h"
#include "tracker-macos/system/linux/sway.h"

namespace tracker_macos::linux_system::wayland_desktop {

// What the compositor's list says is in front.
struct Front {
  // The list was read and either names the process or says no window is
  // active (the pid is absent then).
  bool known = false;
  std::optional<Pid> pid;
};

// The session's variables, as they were when the system object was made.
struct Session {
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string swaysock;         // SWAYSOCK
};

class Desktop {
 public:
  explicit Desktop(const Session& session);

  Front front();
  // The app ids the compositor showed for the process's windows.
  std::vector<std::string> app_ids(Pid pid);
  // Front to back; windows whose place is not known come without bounds.
  // None when the compositor lists no windows.
  std::optional<std::vector<WindowInfo>> windows();

  // The screen can be copied on this session.
  bool can_capture();
  std::optional<std::vector<CaptureDisplay>> displays();
  std::optional<Picture> capture(const CaptureDisplay& display, std::uint32_t width, std::uint32_t height,
                                 std::chrono::milliseconds wait);
  // The program asks the person to be allowed to copy the screen where
  // the desktop asks.
  void ask_to_capture();

  // Gives the keyboard back to the process's window; whether the
  // compositor was asked.
  bool activate(Pid pid);

 private:
  void remember(Pid pid, const std::string& app_id);

  compositor::Compositor compositor_;
  sway::Ipc sway_;
  front::ProgramPids program_pids_;
  // Seen with the last readings; asked by whoever describes a process.
  std::mutex app_ids_mutex_;
  std::map<Pid, std::vector<std::string>> app_ids_;
};

}  // namespace tracker_macos::linux_system::wayland_desktop
