#pragma once
// What the Wayland desktops share: the compositor's outputs, the desktop
// portal's screenshots, the app ids the compositor showed for each process,
// and where the compositor tells no front program, the accessibility bus's
// active window, then XWayland's.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tracker-macos/system/linux/compositor.h"
#include "tracker-macos/system/linux/dbus.h"
#include "tracker-macos/system/linux/desktop.h"
#include "tracker-macos/system/linux/front.h"
#include "tracker-macos/system/linux/portal.h"

namespace tracker_macos::linux_system::desktop {

class WaylandDesktop : public Desktop {
 public:
  WaylandDesktop(const Session& session, Shared shared);

  std::vector<std::string> app_ids(Pid pid) override;
  // Through XWayland, which reaches only X programs.
  void activate(Pid pid) override;
  // The compositor's own outputs where it tells them; XWayland's RandR
  // mirrors them otherwise.
  std::optional<std::vector<screens::Monitor>> monitors() override;
  // Through the desktop portal.
  bool can_capture() override;
  void ask_to_capture() override;
  std::optional<std::vector<CaptureDisplay>> displays() override;
  std::optional<Picture> capture(const CaptureDisplay& display, std::uint32_t width, std::uint32_t height,
                                 std::chrono::milliseconds wait) override;

 protected:
  // The front program where the compositor told none: the accessibility
  // bus's active window, else XWayland's.
  std::optional<Pid> fallback_front();
  void remember(Pid pid, const std::string& app_id);
  // The whole layout in points, where the desktop tells it: the portal's one
  // picture covers it.
  virtual std::optional<PointRect> layout() { return std::nullopt; }

  Shared shared_;
  compositor::Compositor compositor_;
  // Where the desktop's bus services answer; before what uses it.
  dbus::Loop loop_{"desktop-bus"};
  portal::Screenshots portal_;

 private:
  front::ActivePid x_front_;
  // A picture the portal gave while the displays were asked for, for the
  // capture that follows.
  std::mutex picture_mutex_;
  std::optional<Picture> portal_picture_;
  // Seen with the last readings; asked by whoever describes a process.
  std::mutex app_ids_mutex_;
  std::map<Pid, std::vector<std::string>> app_ids_;
};

std::unique_ptr<Desktop> make_wlroots(const Session& session, Shared shared);
std::unique_ptr<Desktop> make_kde(const Session& session, Shared shared);
std::unique_ptr<Desktop> make_gnome(const Session& session, Shared shared);

}  // namespace tracker_macos::linux_system::desktop
