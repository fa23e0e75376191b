#pragma once
// The page's script messages: the JSON text {"command", "args"} it posts,
// and the answers to the shell's own commands ("shell:" names), which only
// the windows granted them may use.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane_lib::shell {

struct Message {
  std::string command;
  std::string args_json;  // a JSON object, "{}" when the page sent none
};

// The message, or the plain-string error answer for a message that is not
// one.
std::expected<Message, std::string> read_message(std::string_view text);

inline constexpr std::string_view SHELL_PREFIX = "shell:";

// The answer texts the page reads: {"ok": result} and {"error": text}.
std::string ok_answer(std::string_view result_json);
std::string error_answer(std::string_view message);

// Numbers the page's event subscriptions.
class Listeners {
 public:
  std::uint32_t listen() { return ++last_; }

 private:
  std::uint32_t last_ = 0;
};

}  // namespace quorvane_lib::shell
