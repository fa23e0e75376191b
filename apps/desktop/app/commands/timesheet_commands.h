#pragma once
// The page commands that each make one call to the service about the
// timesheet or the user's AI tool seats. The timesheet lives on the
// service: nothing of it is stored here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/app/commands/command_error.h"
#include "apps/desktop/app/shell_port.h"

namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::commands {

inline constexpr std::string_view ONLY_APP_OR_SITE = "Only an app or a website can be sorted here.";
inline constexpr std::string_view NOT_AN_ANSWER = "That isn't one of the answers.";
// An unanswered seat question comes back after this long.
inline constexpr std::int64_t ASK_SEAT_AGAIN_MS = 604'800'000;

// The service's timesheet, as the JSON text it sent.
std::expected<std::string, CommandError> timesheet(state::AppState& app);

// Gives today's time of one app ("app") or website ("site") a project, or
// none.
std::expected<void, CommandError> sort_today(state::AppState& app, const std::string& date, const std::string& kind,
                                             const std::string& name, const std::optional<std::string>& project_id);

// Sends the week for approval.
std::expected<void, CommandError> submit_week(state::AppState& app, const std::string& week);

// Records who pays for the tool's seat ("company_seat", "own_plan",
// "company_api_key"), or with no answer asks again in ASK_SEAT_AGAIN_MS.
std::expected<void, CommandError> answer_ai_seat(ShellPort& shell, state::AppState& app, const std::string& tool_id,
                                                 const std::optional<std::string>& answer);

}  // namespace quorvane_lib::commands
