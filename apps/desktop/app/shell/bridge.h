#pragma once
// The bridge between the windows' pages and the program. A page's requests
// arrive as script messages with a reply (messages.h) and are answered by
// the shell's own commands ("shell:" names) or by the program's; the
// program's events reach a page by a call of its bridge object. Main
// thread only, except that a program's command may answer from any thread.
// WebKit's headers stay in the .cpp.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/app/commands/commands.h"
#include "apps/desktop/app/shell/messages.h"

typedef struct _JSCContext JSCContext;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitWebView WebKitWebView;

namespace quorvane_lib::shell {

// The name of the script message handler the page posts its requests to.
inline constexpr const char* MESSAGE_HANDLER = "quorvane";

// The shell's command that reads the clipboard's picture (clipboard.h); it
// answers later, when the clipboard has.
inline constexpr std::string_view CLIPBOARD_PICTURE = "shell:clipboard_picture";

// The window a message came from.
struct Sender {
  std::string_view label;
  // Hands the window to the window manager to move, from the last press
  // on its page.
  std::function<void()> start_drag;
};

class Bridge {
 public:
  // on_main runs a task on the main thread: at once when already there.
  explicit Bridge(std::function<void(std::function<void()>)> on_main);

  // Commands that arrive before are answered that the program is still
  // starting.
  void set_commands(commands::Context context);
  // Answers one of a page's messages, at once or when its command is done.
  void answer(const Sender& from, JSCValue* value, WebKitScriptMessageReply* reply);

 private:
  std::string shell_command(const Sender& from, const Message& message);
  // Answers the reply with a text given later, from any thread.
  std::function<void(std::string)> later(JSCContext* js, WebKitScriptMessageReply* reply);
  void clipboard_picture(const std::string& args_json, std::function<void(std::string)> deliver);

  std::function<void(std::function<void()>)> on_main_;
  std::optional<commands::Context> commands_;
  Listeners listeners_;
};

// Calls the page's bridge with the event; a page that has not loaded its
// bridge yet misses it, as the port allows.
void send_event(WebKitWebView* view, std::string_view event, std::string_view payload_json);

// Runs a script function body in the view's page (a promise it returns is
// awaited) and gives its result as JSON text ("null" for undefined), or the
// error's text.
void run_script(WebKitWebView* view, const std::string& body,
                std::function<void(std::expected<std::string, std::string>)> done);

}  // namespace quorvane_lib::shell
