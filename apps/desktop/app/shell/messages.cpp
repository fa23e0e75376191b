#include "apps/desktop/app/shell/messages.h"

#include <simdjson.h>

#include "tracker-core/json.h"

namespace quorvane_lib::shell {

namespace json = tracker_core::json;

namespace {

constexpr std::string_view UNREADABLE = "The app couldn't read this request.";

}  // namespace

std::expected<Message, std::string> read_message(std::string_view text) {
  json::Document doc;
  auto root = doc.parse(text);
  if (!root || !root->is_object()) return std::unexpected(error_answer(UNREADABLE));
  Message message;
  std::string_view command;
  if (root->at_key("command").get_string().get(command) != simdjson::SUCCESS)
    return std::unexpected(error_answer(UNREADABLE));
  message.command = std::string(command);
  simdjson::dom::element args;
  if (root->at_key("args").get(args) != simdjson::SUCCESS || args.is_null()) {
    message.args_json = "{}";
  } else if (args.is_object()) {
    message.args_json = simdjson::minify(args);
  } else {
    return std::unexpected(error_answer(UNREADABLE));
  }
  return message;
}

std::string ok_answer(std::string_view result_json) {
  std::string out = "{\"ok\":";
  out += result_json;
  out += '}';
  return out;
}

std::string error_answer(std::string_view message) {
  json::Out out = json::Out::object();
  out["error"] = std::string(message);
  return json::write(out);
}

}  // namespace quorvane_lib::shell
