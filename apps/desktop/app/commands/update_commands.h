#pragma once
// The page's update commands: asking for the ready update to install, one
// update check on demand, and marking the what's-new notes as read. None of
// them installs anything: the update task decides when (updates/task/).

#include <expected>
#include <optional>
#include <string>

#include "apps/desktop/app/commands/command_error.h"
#include "apps/desktop/app/updates/task/install.h"

namespace quorvane_lib {
class ShellPort;
}
namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::commands {

inline constexpr std::string_view UPDATE_CHECK_FAILED =
    "Quorvane couldn't reach its server just now. Check your internet connection, then try again. Your work isn't "
    "affected.";
// The server answered, but with an update this program cannot use.
inline constexpr std::string_view UPDATE_OFFER_UNUSABLE =
    "Quorvane's server answered, but the update it offers can't be used, so nothing will be installed. Your work "
    "isn't affected.";

// The code of a check's error when updates are off; the message says why.
inline constexpr std::string_view UPDATES_OFF_CODE = "UPDATES_OFF";
// The code of a check's error when the offered version can't run on this
// system; the message says why.
inline constexpr std::string_view UPDATE_CANT_RUN_CODE = "UPDATE_CANT_RUN";

// The message of that error, for the version and the reason.
std::string cant_run_message(std::string_view version, std::string_view reason);

// Notes the person's wish (the time first, then the flag the task takes)
// and wakes the update task. Never refuses.
void update_now(state::AppState& app);

// One check with a 30 s time-out: the offered version, after asking the
// update task to take the offer at once; none when nothing newer is offered.
// With updates off, the reason as the message and UPDATES_OFF_CODE; an
// offer whose signature doesn't name its version (which the task would
// refuse unseen) is UPDATE_OFFER_UNUSABLE. An offer whose package was let
// go as unable to run here is refused with why, and its failed download no
// longer shown.
std::expected<std::optional<std::string>, CommandError> check_for_updates(ShellPort& shell, state::AppState& app,
                                                                          const updates::Tools& tools);

// Marks the running version's notes as read and publishes.
void dismiss_whats_new(ShellPort& shell, state::AppState& app);

}  // namespace quorvane_lib::commands
