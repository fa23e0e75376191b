#include "apps/desktop/app/commands/shell_commands.h"

#include <string>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/commands/command_error.h"
#include "apps/desktop/app/commands/commands.h"
#include "apps/desktop/app/more_menu/more_menu.h"
#include "apps/desktop/app/shortcuts/shortcuts.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/startup/login_item.h"
#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/system/system.h"
#include "tracker-core/json.h"

namespace quorvane_lib::commands {

namespace {

namespace json = tracker_core::json;

ShellOutcome refused(std::string text) {
  json::Out out;
  to_json(out, CommandError::from_text(std::move(text)));
  return std::unexpected(std::move(out));
}

// Without a platform nothing opens at login and nothing can be switched.
constexpr std::string_view NO_SYSTEM = "This isn't available in this version yet.";

}  // namespace

ShellOutcome set_shortcuts_to(const Context& c, bool on) {
  using shortcuts::Switch;
  auto applied = shortcuts::apply(c.shell, c.note, c.app, on ? Switch::On : Switch::Off);
  bool keep = on;
  if (on && !applied) {
    (void)shortcuts::apply(c.shell, c.note, c.app, Switch::Off);
    keep = false;
  }
  shortcuts::keep(*c.app, keep ? Switch::On : Switch::Off);
  actions::publish(c.shell, *c.app);
  if (!applied) return refused(std::move(applied.error()));
  return json::Out(nullptr);
}

ShellOutcome set_startup_to(const Context& c, bool on) {
  auto* system = c.system;
  if (!system) return refused(std::string(NO_SYSTEM));
  auto now = startup::set(*system, *c.app, on);
  if (!now) return refused(std::move(now.error()));
  return json::or_null(*now);
}

ShellOutcome startup_opens(const Context& c) {
  auto* system = c.system;
  if (!system) return json::Out(false);
  return json::Out(startup::opens(*system));
}

ShellOutcome ask_permission_for(const Context& c, const std::string& kind) {
  auto* system = c.system;
  if (!system::known(kind)) return std::unexpected(json::Out(system::unknown(kind)));
  if (!system) return std::unexpected(json::Out(std::string(NO_SYSTEM)));
  auto asked = system::ask(*system, kind);
  // Where the program turns the permission on itself, it is on now: the
  // page shows it from a fresh status, not from the one before the ask.
  actions::publish(c.shell, *c.app);
  if (!asked) return std::unexpected(json::Out(asked.error()));
  return json::Out(nullptr);
}

ShellOutcome open_more_menu_at(const Context& c, double x, double y) {
  if (auto opened = more_menu::open(c.shell, *c.app, x, y); !opened) return refused(std::move(opened.error()));
  return json::Out(nullptr);
}

}  // namespace quorvane_lib::commands
