#pragma once
// The application as a login item.

#include <optional>
#include <string>
#include <string_view>

#include "tracker-macos/mac_system.h"

namespace tracker_macos::mac_impl::startup {

struct StartupEntry {
  // Present while the application is a login item, enabled or waiting for
  // the person's approval.
  std::optional<std::string> command;
  bool needs_approval = false;

  friend bool operator==(const StartupEntry&, const StartupEntry&) = default;
};

// What opens at login: the application bundle enclosing the executable, or
// the executable itself outside any bundle.
std::string startup_command(std::string_view executable);

StartupEntry startup_entry(MacSystem& system);
// Registers the application; the command the shell computed is not used
// here. The error's description on failure.
std::optional<std::string> set_startup_command(MacSystem& system, std::string_view command);
std::optional<std::string> remove_startup(MacSystem& system);
// Opens the Login Items settings when the person still has to approve.
void approve_startup(MacSystem& system);

}  // namespace tracker_macos::mac_impl::startup
