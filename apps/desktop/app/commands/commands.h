#pragma once
// The page's commands: the one table of their names, arguments and where
// they run, and the handler the shell gives every invocation to.
//
// The page posts {command, args}; the program answers with the JSON text
// {"ok": result} or {"error": failure}, where a failure is a CommandError
// object or, for the shell's own argument and not-found errors and the
// permission refusal, a plain string. The table must match the page's own
// (apps/desktop/page/src/bridge/commands.json); a test holds them together.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "apps/desktop/app/actions/quit_tasks.h"
#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/updates/task/install.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::quick_note {
class NoteWindow;
}

namespace tracker_macos {
class MacSystem;
}

namespace quorvane_lib::commands {

enum class Runs {
  MainThread,  // at once, inside the handler, one at a time
  Background,  // a task on the asynchronous runtime: the commands that call the server
};

// An argument's key and its type as the page's table writes it: "text",
// "text?", "flag", "flag?", "whole", "whole?", "number", "Prompt",
// "NoteInput", "Draft?" ("?": may be missing or null). Each names one C++
// type, which the command's handler takes (arguments.h).
struct Argument {
  std::string_view key;
  std::string_view type;
};

struct CommandInfo {
  std::string_view name;
  std::span<const Argument> arguments;
  Runs runs;
};

// Every command, in the page's order.
std::span<const CommandInfo> table();

// Runs a task away from the caller under a name and returns at once; the
// program's is its runner's spawn (tracker_core::threads::Runner).
using NamedSpawn = std::function<void(std::string_view name, tracker_core::threads::Body body)>;

// What the commands use besides the page's arguments; never taken from the
// page. The program builds it once where it is wired; a test builds its own.
struct Context {
  ShellPort& shell;
  std::shared_ptr<state::AppState> app;
  actions::QuitTasks quit_tasks;
  // Where the server commands' tasks run, each under the command's name,
  // and the error reports the page sends ("crash-report").
  NamedSpawn spawn;
  // Whether the page has had the main window shown once in this process;
  // never reset, so a page that reloads does not bring the window forward.
  std::atomic<bool>& window_shown;
  // The quick-note window, the program's one.
  quick_note::NoteWindow& note;
  // What the update commands check with: the update task's own tools.
  updates::Tools update_tools;
  // The platform the login item and the permissions are asked of, the one
  // the program runs on. None: nothing opens at login and no permission can
  // be asked.
  tracker_macos::MacSystem* system = nullptr;
};

// Receives the answer text, once, on the thread the command ends on.
using Reply = std::function<void(std::string answer)>;

// Runs the named command with the page's argument text (a JSON object) and
// answers through reply. A server command asked while the same one, with
// the same argument text, is still under way gets that one's answer. Returns false, without answering, when the name is
// not a command: the shell then answers not_found(name).
bool handle(const Context& context, std::string_view name, std::string_view args_json, Reply reply);

// The shell's answer to a name that is not a command; a name longer than
// NOT_FOUND_NAME_CHARS characters shows only its start, then "…".
inline constexpr std::size_t NOT_FOUND_NAME_CHARS = 64;
std::string not_found(std::string_view name);

}  // namespace quorvane_lib::commands
