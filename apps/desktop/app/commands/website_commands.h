#pragma once
// The two page commands that reach outside the window: opening a page of
// the service's website in the default browser, and forwarding an error of
// the page to the error-reporting service.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/app/crash_reports/crash_reports.h"
#include "apps/desktop/app/shell_port.h"

namespace quorvane_lib::state {
class AppState;
}

namespace quorvane_lib::commands {

inline constexpr std::string_view ADDRESS_LOOKS_WRONG = "The website's address looks wrong.";
inline constexpr std::string_view NO_SUCH_PAGE = "That page isn't on the website.";
inline constexpr std::string_view BROWSER_FAILED = "Couldn't open the browser: ";

// A page error's report: at most this many stack lines and characters.
inline constexpr std::size_t WINDOW_ERROR_STACK_LINES = 20;
inline constexpr std::size_t WINDOW_ERROR_CHARS = 4000;

// "timesheet?week=" and a date shaped YYYY-MM-DD (the calendar is not asked).
bool is_week_page(std::string_view page);

// The address of a website page: the base (an absolute https address, or
// http on "localhost", with no user name or password), its trailing "/"
// removed, "/" and the page (none: "home"). Fails with the refusal text.
std::expected<std::string, std::string> website_address(std::string_view base, std::optional<std::string_view> page);

// Opens that page of the website (AppState::website) through the shell's
// opener; fails with the refusal or the opener's failure text.
std::expected<void, std::string> open_website(ShellPort& shell, state::AppState& app,
                                              std::optional<std::string_view> page);

// The text reported for a page error: the message, then with a stack a line
// feed and its first lines; cut to WINDOW_ERROR_CHARS characters.
std::string window_error_text(std::string_view message, std::optional<std::string_view> stack);
// The report: level error, one exception "WindowError" with that text.
crash_reports::Report window_error_report(std::string_view message, std::optional<std::string_view> stack);

// Logs the message's first line as a warning, and hands the report to the
// error-reporting client while crash reports are on; never fails. spawn:
// where the client sends it (crash_reports::Spawn).
void report_window_error(std::string_view message, std::optional<std::string_view> stack,
                         const crash_reports::Spawn& spawn);

}  // namespace quorvane_lib::commands
