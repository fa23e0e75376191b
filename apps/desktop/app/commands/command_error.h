#pragma once
// The error of a page command: the sentence the page shows, unchanged, and
// a machine code when the server sent one.

#include <optional>
#include <string>

#include "tracker-core/json_fwd.h"

namespace quorvane_lib::api {
struct ApiError;
}

namespace quorvane_lib::commands {

struct CommandError {
  std::string message;
  std::optional<std::string> code;

  // A refusal sentence of an action; no code.
  static CommandError from_text(std::string text);
  // The error's text; the server's code only where the server spoke.
  static CommandError from_api(const api::ApiError& error);

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// {"message": ..., "code": ... or null}, in that order.
void to_json(tracker_core::json::Out& out, const CommandError& error);
std::string write(const CommandError& error);

}  // namespace quorvane_lib::commands
