#pragma once
// A Wayland session as the Linux system reads it: the front program and
// the windows from the compositor's own lists, and the screen from the
// compositor's copies. Each compositor tells it its own way:
// - wlroots (sway and others): the foreign-toplevel list names the active
//   window's app id; sway's IPC gives each window's process and place;
//   without it a window's process is found by its app id, and its place is
//   not known. Screencopy copies each output.
// - KDE: a KWin script reports the windows with their processes and
//   places; the desktop portal takes the screenshots, where the person
//   allowed it.
// - GNOME: no list at all; the desktop portal takes screenshots, where the
//   person allowed it, but no window's place is known.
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
#include "tracker-macos/system/linux/dbus.h"
#include "tracker-macos/system/linux/front.h"
#include "tracker-macos/system/linux/kwin.h"
#include "tracker-macos/system/linux/portal.h"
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
  std::string runtime_dir;      // XDG_RUNTIME_DIR: where KWin's script is written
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

  // The compositor's outputs, where it tells them.
  std::optional<std::vector<compositor::Output>> outputs();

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
  // KWin's report, as fresh as asked; with the lock held.
  std::optional<kwin::Report> kwin_report(std::chrono::milliseconds most_age);

  // Where the desktop's bus services answer; before what uses it.
  dbus::Loop loop_{"desktop-bus"};
  compositor::Compositor compositor_;
  sway::Ipc sway_;
  std::optional<kwin::KWin> kwin_;  // where there is a runtime folder for its script
  portal::Screenshots portal_;
  // The tracker thread reads the desktop, and the quick note asks which
  // program is in front from a thread of its own: what the readings keep
  // is kept under this lock.
  std::mutex mutex_;
  std::optional<kwin::Report> last_report_;
  std::int64_t last_report_ns_ = 0;
  // A picture the portal gave while the displays were asked for, for the
  // capture that follows.
  std::optional<Picture> portal_picture_;
  front::ProgramPids program_pids_;
  // Seen with the last readings; asked by whoever describes a process.
  std::mutex app_ids_mutex_;
  std::map<Pid, std::vector<std::string>> app_ids_;
};

}  // namespace tracker_macos::linux_system::wayland_desktop
