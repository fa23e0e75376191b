#pragma once
// For the shell's in-process GTK tests: one X screen (Xvfb with a window
// manager), one private session bus and a temporary home for the whole test
// process, with GTK started on them. GTK starts once per process, so the
// tests share them; they end with the process.

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "apps/desktop/app/testing/main_loop.h"
#include "tracker-core/testing/child.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace quorvane_lib::shell::testing {

namespace linux_testing = tracker_macos::linux_system::testing;

struct Desktop {
  tracker_core::testing::TempFolder home;
  linux_testing::XSession screen;
  linux_testing::SessionBus bus;
};

// The shared desktop with GTK started on it; null (skip the test) where
// Xvfb, openbox or dbus-daemon are missing or do not come up.
inline Desktop* gtk_desktop() {
  static Desktop* const desktop = []() -> Desktop* {
    if (!linux_testing::XSession::available() || !tracker_core::testing::installed("dbus-daemon")) return nullptr;
    static Desktop d;
    if (!d.screen.ready() || d.bus.address().empty()) return nullptr;
    const std::string home = d.home.path().string();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    // Nothing of the machine's desktop: no accessibility bus, no settings
    // daemon, no virtual file systems.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    return &d;
  }();
  return desktop;
}

using quorvane_lib::testing::drain;
using quorvane_lib::testing::spin_until;

}  // namespace quorvane_lib::shell::testing
