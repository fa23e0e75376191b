#include "apps/desktop/app/commands/command_error.h"

#include <utility>

#include "apps/desktop/app/api/errors.h"
#include "tracker-core/json.h"

namespace quorvane_lib::commands {

namespace json = tracker_core::json;

CommandError CommandError::from_text(std::string text) { return {std::move(text), std::nullopt}; }

CommandError CommandError::from_api(const api::ApiError& error) {
  const bool server_spoke = error.kind == api::ApiErrorKind::ServerText || error.kind == api::ApiErrorKind::Refused;
  return {error.text(), server_spoke ? error.code : std::nullopt};
}

void to_json(json::Out& out, const CommandError& error) {
  out = json::Out::object();
  out["message"] = error.message;
  out["code"] = json::or_null(error.code);
}

std::string write(const CommandError& error) {
  json::Out out;
  to_json(out, error);
  return json::write(out);
}

}  // namespace quorvane_lib::commands
