#pragma once
// The page commands that are thin calls into the shell's own modules: the
// hot keys, the login item, the permission requests and the "More" menu.
// Each answers as the page's table says: JSON for a result, and for a
// failure a CommandError object (or, for ask_permission, a plain string).
//
// They stand in commands.cpp's table as they are: each takes its row's
// arguments.

#include <expected>
#include <string>

// Only commands.cpp and shell_commands.cpp include this, both of which read
// and write JSON anyway.
#include "tracker-core/json.h"

namespace quorvane_lib::commands {

struct Context;

// A command's JSON result, or its failure as the page gets it.
using ShellOutcome = std::expected<tracker_core::json::Out, tracker_core::json::Out>;

ShellOutcome set_shortcuts_to(const Context& context, bool on);
ShellOutcome set_startup_to(const Context& context, bool on);
ShellOutcome startup_opens(const Context& context);
ShellOutcome ask_permission_for(const Context& context, const std::string& kind);
ShellOutcome open_more_menu_at(const Context& context, double x, double y);

}  // namespace quorvane_lib::commands
