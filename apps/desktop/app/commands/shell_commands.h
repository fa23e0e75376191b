#pragma once
// The page commands that are thin calls into the shell's own modules: the
// hot keys, the login item, the permission requests and the "More" menu.
// Each answers as the page's table says: JSON for a result, and for a
// failure a CommandError object (or, for ask_permission, a plain string).
//
// The templates read the arguments of commands.cpp's table and stand in its
// rows; the functions below them do the work.

#include <expected>
#include <optional>

// Only commands.cpp and shell_commands.cpp include this, both of which read
// and write JSON anyway; the templates' results need the complete type.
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

template <class Args>
ShellOutcome set_shortcuts(const Context& c, const Args& a) {
  return set_shortcuts_to(c, a.template required<bool>("on"));
}
template <class Args>
ShellOutcome set_startup(const Context& c, const Args& a) {
  return set_startup_to(c, a.template required<bool>("on"));
}
template <class Args>
ShellOutcome startup(const Context& c, const Args&) {
  return startup_opens(c);
}
template <class Args>
ShellOutcome ask_permission(const Context& c, const Args& a) {
  return ask_permission_for(c, a.template required<std::string>("kind"));
}
template <class Args>
ShellOutcome open_more_menu(const Context& c, const Args& a) {
  return open_more_menu_at(c, a.template required<double>("x"), a.template required<double>("y"));
}

}  // namespace quorvane_lib::commands
