#pragma once
// What the session's kind (decided by the Linux system's one rule,
// desktop_kind.h) means for the window toolkit. The window runs on a Wayland
// session's X server for older programs (XWayland): there it can be raised
// and placed as the program needs, and global hot keys can fall back to
// grabs on that server where the desktop binds no global shortcuts of its
// own.

#include <optional>
#include <string_view>

#include "tracker-macos/system/linux/desktop_kind.h"

namespace quorvane_lib::shell {

using Environment = tracker_macos::linux_system::desktop::Environment;
using tracker_macos::linux_system::desktop::process_environment;

// The backends to allow the toolkit before it starts: "x11" on a Wayland
// session with an X server, none (the toolkit's own choice) otherwise, and
// none whenever GDK_BACKEND names a choice of the person's.
std::optional<std::string_view> toolkit_backends(const Environment& env);

}  // namespace quorvane_lib::shell
