#include "apps/desktop/app/shell_port.h"

#include "tracker-core/json.h"
#include "tracker-core/log.h"

namespace quorvane_lib {

// A shell without pop-up menus shows none.
std::expected<void, std::string> ShellPort::pop_up_menu(const menu::Menu&, double, double) { return {}; }

// A shell that can't say where its windows are has none on screen.
std::optional<DisplayArea> ShellPort::shown_window_area(std::string_view) { return std::nullopt; }

// A shell that knows nothing of panels has its tray shown.
bool ShellPort::tray_shown() { return true; }

bool ShellPort::status_seen() { return true; }

void ShellPort::report(std::string_view message) {
  tracker_core::log::warn("quorvane_lib::tray", message);
  show();
  emit("action-error", tracker_core::json::write(tracker_core::json::Out(std::string(message))));
}

}  // namespace quorvane_lib
