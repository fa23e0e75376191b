#pragma once
// Opening at login through an XDG autostart entry: a desktop file in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) that starts the
// program's executable with no arguments.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-macos/mac_system.h"

namespace tracker_macos::linux_system::autostart {

// The entry's path; none without a usable home folder.
std::optional<std::string> entry_path();

// Enabled while the entry exists and is not hidden (the desktop's own
// settings hide an entry to switch it off).
LoginItemStatus status();

// Writes the entry for the executable (0600, its folder made 0700); the
// error's text on failure.
std::expected<void, std::string> add(std::string_view executable);
std::expected<void, std::string> remove();

// The Exec value that starts exactly this file with no arguments: quoted
// and escaped as desktop files want, so no character of the path is read as
// a field code, a quote or a separator. None for a path that is not
// absolute or holds a control character.
std::optional<std::string> exec_value(std::string_view executable);

}  // namespace tracker_macos::linux_system::autostart
