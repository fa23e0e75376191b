#include "apps/desktop/app/commands/timesheet_commands.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/credentials/credentials.h"
#include "apps/desktop/app/state/app_state.h"
#include "tracker-core/checked.h"
#include "tracker-core/try.h"

namespace quorvane_lib::commands {

namespace {

constexpr std::array<std::string_view, 3> SEAT_ANSWERS = {"company_seat", "own_plan", "company_api_key"};

std::unexpected<CommandError> refused(std::string_view text) {
  return std::unexpected(CommandError::from_text(std::string(text)));
}

std::expected<std::string, CommandError> device_token() {
  auto token = credentials::load();
  if (!token) return refused(actions::SIGN_IN_FIRST);
  return std::move(*token);
}

template <class T>
std::expected<T, CommandError> or_command_error(std::expected<T, api::ApiError> r) {
  if (!r) return std::unexpected(CommandError::from_api(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

std::expected<std::string, CommandError> timesheet(state::AppState& app) {
  const std::string token = TRY(device_token());
  return or_command_error(app.api.timesheet(token));
}

std::expected<void, CommandError> sort_today(state::AppState& app, const std::string& date, const std::string& kind,
                                             const std::string& name, const std::optional<std::string>& project_id) {
  if (kind != "app" && kind != "site") return refused(ONLY_APP_OR_SITE);
  const std::string token = TRY(device_token());
  return or_command_error(app.api.sort_today(token, date, api::Name{kind, name}, project_id));
}

std::expected<void, CommandError> submit_week(state::AppState& app, const std::string& week) {
  const std::string token = TRY(device_token());
  return or_command_error(app.api.submit_week(token, week));
}

std::expected<void, CommandError> answer_ai_seat(ShellPort& shell, state::AppState& app, const std::string& tool_id,
                                                 const std::optional<std::string>& answer) {
  if (!answer) {
    app.ask_seat_later(tool_id, tracker_core::checked::sat_add(app.now_ms(), ASK_SEAT_AGAIN_MS));
    actions::publish(shell, app);
    return {};
  }
  if (std::find(SEAT_ANSWERS.begin(), SEAT_ANSWERS.end(), *answer) == SEAT_ANSWERS.end()) return refused(NOT_AN_ANSWER);
  const std::string token = TRY(device_token());
  TRY(or_command_error(app.api.answer_ai_seat(token, tool_id, *answer)));
  app.seat_answered(tool_id, *answer);
  actions::publish(shell, app);
  return {};
}

}  // namespace quorvane_lib::commands
