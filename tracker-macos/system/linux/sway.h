#pragma once
// sway's own IPC (the i3 protocol on the socket SWAYSOCK names): the
// windows shown, each with its owner's process id, its app id (an X
// program's window class), its title and its frame in the layout, front
// to back; and commands. No Wayland protocol tells a window's process or
// its place, which the front program and the private parts of a screenshot
// both need.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-macos/mac_system.h"

namespace tracker_macos::linux_system::sway {

struct Window {
  Pid pid = 0;  // 0 when sway gave none
  std::optional<std::string> app_id;  // a Wayland app id, or an X window's class
  std::optional<std::string> title;
  PointRect frame;  // with its border and title bar, in layout points
  double opacity = 1;
  bool focused = false;

  friend bool operator==(const Window&, const Window&) = default;
};

// The windows on the visible workspaces, front to back: on each workspace
// a full-screen window first, then the floating ones from the top down,
// then the tiled ones (which do not overlap). None when the tree can't be
// read.
std::optional<std::vector<Window>> shown_windows(std::string_view tree_json);

// sway's answer on the socket, or none when it gave none within the time.
class Ipc {
 public:
  static constexpr std::chrono::milliseconds WAIT{1000};

  // SWAYSOCK's value; empty: no sway, nothing is tried.
  explicit Ipc(std::string socket) : socket_(std::move(socket)) {}

  bool present() const { return !socket_.empty(); }
  std::optional<std::vector<Window>> windows();
  // Runs a command ("[pid=42] focus"); whether sway carried it out.
  bool command(std::string_view text);

 private:
  std::optional<std::string> ask(std::uint32_t type, std::string_view payload);

  std::string socket_;
};

}  // namespace tracker_macos::linux_system::sway
