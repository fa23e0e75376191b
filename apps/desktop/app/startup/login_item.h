#pragma once
// Whether the program opens when the person logs in: registered once at the
// first run, switched from the preferences, and read afresh from the system
// every time (on Linux an XDG autostart entry, through the platform).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-core/system_words.h"

namespace tracker_macos {
class MacSystem;
}
namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::startup {

inline constexpr tracker_core::SystemText NOT_ACCEPTED{
    .on_mac = "Windows didn't accept the change. Please try again.",
    .on_windows = "Windows didn't accept the change. Please try again.",
    .on_linux = "Your desktop didn't accept the change. Please try again.",
};

// First run: registers the login item unless it exists or the first run was
// settled before, then notes that it was settled. Never fails; failures are
// logged and the next start tries again.
void set_up(tracker_macos::MacSystem& system, state::AppState& app);

// Switches the login item; whether the program now opens at login, or the
// text for the person.
std::expected<std::optional<bool>, std::string> set(tracker_macos::MacSystem& system, state::AppState& app, bool on);

// True while the login item is registered and needs nobody's approval.
bool opens(tracker_macos::MacSystem& system);

}  // namespace quorvane_lib::startup
