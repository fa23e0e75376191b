#pragma once
// An X server whose keyboard is another X server's: Xephyr in a window of a
// private X session. Keys typed on that session (xdotool, on this process's
// DISPLAY) reach it as a remote desktop's keys reach its server: a key held
// down is repeated by the outer server, and comes in as a real release and
// a real press each time, stamped when Xephyr passes them on.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tracker-core/testing/child.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace tracker_macos::linux_system::testing {

class NestedX {
 public:
  static bool available() { return tracker_core::testing::installed("Xephyr"); }

  // Starts on the session that this process's DISPLAY names (the outer
  // one), and gives its window the keyboard there. The server ends with the
  // object, or once the last client of its own has left (-terminate): a
  // test ended from outside leaves it running no longer than its outer
  // server.
  NestedX() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETFD, 0);
    server_.emplace(std::vector<std::string>{"Xephyr", "-displayfd", std::to_string(fds[1]), "-screen", "640x480",
                                             "-nolisten", "tcp", "-terminate"});
    ::close(fds[1]);
    std::string number;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    const int most_ms = static_cast<int>(std::chrono::milliseconds(START_WAIT).count());
    while (server_->started() && ::poll(&p, 1, most_ms) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    // Its window exists once it takes clients; the window manager may
    // still be taking it in.
    ready_ = tracker_core::testing::run({"xdotool", "search", "--sync", "--class", "Xephyr", "windowactivate",
                                         "--sync"},
                                        {}, START_WAIT) == 0;
  }

  NestedX(const NestedX&) = delete;
  NestedX& operator=(const NestedX&) = delete;

  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }

 private:
  // A machine with every core busy is slow to start a server.
  static constexpr std::chrono::seconds START_WAIT{180};

  std::optional<Child> server_;
  std::string display_;
  bool ready_ = false;
};

}  // namespace tracker_macos::linux_system::testing
