// The program's view of a GNOME session, for the tests that run one: the
// Linux system and the platform as the tracker makes them, asked from a
// process of the session's own user (the Shell's extension answers only a
// process of its user, and only the one it names). One question a line on
// standard input, one JSON answer a line on standard output after "= "
// (the program's log shares it):
//   front                  the front process and the program named
//   windows                the shown windows, front to back
//   screenshot NAME FILE   a screenshot with the program NAME private, kept
//                          in FILE; the names hidden
//   screen-recording       whether screenshots are allowed, and what the
//                          person would be asked to do
//   turn-on                the permission view's button for screenshots
//   raw FILE               the Shell's own picture of the screen, unhidden,
//                          kept in FILE (PPM)
//   read                   the Shell's own answer, read afresh
//   changed                whether the Shell said it changed since

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tracker-core/private.h"
#include "tracker-macos/mac_impl/input.h"
#include "tracker-macos/mac_impl/mac_platform.h"
#include "tracker-macos/mac_impl/permissions.h"
#include "tracker-macos/system/linux/gnome_shell.h"
#include "tracker-macos/system/linux/linux_system.h"

namespace {

using tracker_macos::Permission;
namespace linux_system = tracker_macos::linux_system;

nlohmann::json rect(const tracker_macos::PointRect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

int main() {
  linux_system::LinuxSystem sys;
  tracker_macos::mac_impl::input::Monitor monitor(sys);
  tracker_macos::mac_impl::MacPlatform platform(sys, monitor);
  linux_system::dbus::Loop loop("probe");
  linux_system::gnome_shell::Shell shell(loop);
  std::string line;
  std::cout << "= " << nlohmann::json{{"ready", true}}.dump() << std::endl;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    nlohmann::json out = nlohmann::json::object();
    if (command == "front") {
      const auto pid = sys.front_pid();
      const auto front = platform.foreground();
      out = {{"pid", pid.value_or(0)}, {"app", front ? front->app : ""}};
    } else if (command == "windows") {
      const auto windows = sys.on_screen_windows();
      if (windows) {
        out = nlohmann::json::array();
        for (const auto& w : *windows) {
          out.push_back({{"pid", w.owner_pid.value_or(0)},
                         {"name", w.name.value_or("")},
                         {"bounds", w.bounds ? rect(*w.bounds) : nlohmann::json()},
                         {"notification", w.notification}});
        }
      } else {
        out = nullptr;
      }
    } else if (command == "screenshot") {
      std::string name, file;
      words >> name >> file;
      const auto shot = platform.screenshot(tracker_core::PrivateNames{{name}, {}});
      if (shot) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(shot->jpeg.data()), static_cast<std::streamsize>(shot->jpeg.size()));
        out = {{"hidden", shot->hidden}};
      } else {
        out = nullptr;
      }
    } else if (command == "screen-recording") {
      out = {{"allowed", sys.permission_allowed(Permission::ScreenRecording)},
             {"setup", static_cast<int>(sys.permission_setup(Permission::ScreenRecording))}};
    } else if (command == "turn-on") {
      const auto turned_on = tracker_macos::mac_impl::permissions::ask(sys, Permission::ScreenRecording);
      out = {{"error", turned_on ? "" : turned_on.error()}};
    } else if (command == "raw") {
      std::string file;
      words >> file;
      const auto picture = shell.screenshot();
      if (picture) {
        std::ofstream ppm(file, std::ios::binary);
        ppm << "P6\n" << picture->width << " " << picture->height << "\n255\n";
        for (std::size_t i = 0; i < picture->rgbx.size(); i += 4) {
          ppm.write(reinterpret_cast<const char*>(picture->rgbx.data() + i), 3);
        }
        out = {{"width", picture->width}, {"height", picture->height}};
      } else {
        out = nullptr;
      }
    } else if (command == "read") {
      const auto state = shell.read();
      out = {{"answered", state.has_value()}};
      if (state) {
        out["overview"] = state->overview;
        out["notifications"] = nlohmann::json::array();
        for (const auto& b : state->notifications) out["notifications"].push_back(rect(b));
      }
    } else if (command == "changed") {
      out = {{"changed", shell.changed()}};
    } else {
      out = {{"unknown", command}};
    }
    std::cout << "= " << out.dump() << std::endl;
  }
  return 0;
}
