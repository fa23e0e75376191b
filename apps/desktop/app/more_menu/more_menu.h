#pragma once
// The main window's "More" pop-up menu: who is signed in, the day's pages,
// the dashboard's pages, where recorded time stands in the send queue, a
// ready update, sign-out and quit, and the device and version. Built fresh
// from the status for each showing; its clicks reach tray::on_menu.

#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/menu/menu.h"
#include "apps/desktop/app/shell_port.h"

namespace quorvane_lib::state {
class AppState;
struct Status;
}  // namespace quorvane_lib::state

namespace quorvane_lib::more_menu {

// One line: no text is a separator; no id is a disabled information line.
struct Line {
  std::optional<std::string> text;
  std::optional<std::string> id;  // without the "more:" prefix
  friend bool operator==(const Line&, const Line&) = default;
};

inline constexpr std::string_view NO_WINDOW = "The window isn't open.";
inline constexpr std::string_view COULD_NOT_OPEN = "Couldn't open the menu: ";

// "1:07 pm" or, with a 24-hour clock, "13:07": minute_of_day is 0..1439.
std::string clock_text(std::uint32_t minute_of_day, bool clock24);
// The send-queue line, when the status gives one.
std::optional<std::string> send_queue_line(const state::Status& status);
std::vector<Line> lines(const state::Status& status);
// Separators stay separators; "more:" + id for items, a disabled
// "more:note-" + position for information lines.
menu::Menu items(const std::vector<Line>& lines);

// Pops the menu up over the main window at (x, y), logical pixels within
// it; the error text for the page when that cannot be done.
std::expected<void, std::string> open(ShellPort& shell, state::AppState& app, double x, double y);

}  // namespace quorvane_lib::more_menu
