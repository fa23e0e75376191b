#include "apps/desktop/app/commands/website_commands.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "apps/desktop/app/crash_reports/crash_reports.h"
#include "apps/desktop/app/state/app_state.h"
#include "tracker-core/log.h"
#include "tracker-core/try.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::commands {

namespace {

constexpr std::array<std::string_view, 10> PAGES = {
    "ai",       "help",           "notes",           "tolva",               "my-day",
    "timesheet", "privacy-policy", "forgot-password", "settings/plan?pay=1", "settings/plan?keep=1",
};

constexpr std::string_view WEEK_PREFIX = "timesheet?week=";
constexpr std::string_view LOG_TARGET = "quorvane_lib::commands";
// The most of a window's failure the log keeps, in characters.
constexpr std::size_t WINDOW_ERROR_LOG_CHARS = 1000;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// A part of the parsed address; none when it has no such part.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

// Only https, or http to this computer, and never credentials in the address.
bool address_fits(std::string_view base) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return false;
  const std::string text(base);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  const auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  if (*scheme == "http") {
    if (*host != "localhost") return false;
  } else if (*scheme != "https") {
    return false;
  }
  if (const auto user = part(url.get(), CURLUPART_USER); user && !user->empty()) return false;
  if (const auto password = part(url.get(), CURLUPART_PASSWORD); password && !password->empty()) return false;
  return true;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_week_page(std::string_view page) {
  if (page.size() != WEEK_PREFIX.size() + 10 || !page.starts_with(WEEK_PREFIX)) return false;
  const std::string_view date = page.substr(WEEK_PREFIX.size());
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool fits = (i == 4 || i == 7) ? date[i] == '-' : is_ascii_digit(date[i]);
    if (!fits) return false;
  }
  return true;
}

std::expected<std::string, std::string> website_address(std::string_view base, std::optional<std::string_view> page) {
  if (!address_fits(base)) return std::unexpected(std::string(ADDRESS_LOOKS_WRONG));
  std::string_view name = "home";
  if (page) {
    const bool known = std::find(PAGES.begin(), PAGES.end(), *page) != PAGES.end();
    if (!known && !is_week_page(*page)) return std::unexpected(std::string(NO_SUCH_PAGE));
    name = *page;
  }
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/" + std::string(name);
}

std::expected<void, std::string> open_website(ShellPort& shell, state::AppState& app,
                                              std::optional<std::string_view> page) {
  const std::string address = TRY(website_address(app.website(), page));
  if (auto opened = shell.open_url(address); !opened) return std::unexpected(std::string(BROWSER_FAILED) + opened.error());
  return {};
}

std::string window_error_text(std::string_view message, std::optional<std::string_view> stack) {
  std::string text(message);
  if (stack) {
    text += '\n';
    std::string_view rest = *stack;
    for (std::size_t n = 0; !rest.empty() && n < WINDOW_ERROR_STACK_LINES; ++n) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (n > 0) text += '\n';
      text += line;
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  // Characters, never bytes: a cut never splits one.
  text.resize(tracker_core::unicode::first_chars(text, WINDOW_ERROR_CHARS).size());
  return text;
}

crash_reports::Report window_error_report(std::string_view message, std::optional<std::string_view> stack) {
  crash_reports::Report report;
  report.level = crash_reports::Level::Error;
  crash_reports::Exception exception;
  exception.type = "WindowError";
  exception.value = window_error_text(message, stack);
  report.exceptions.push_back(std::move(exception));
  return report;
}

void report_window_error(std::string_view message, std::optional<std::string_view> stack,
                         const crash_reports::Spawn& spawn) {
  // A window that broke shows only "Something went wrong": its cause is
  // kept here too, crash reports or not. One line, the message's first.
  const std::string_view first_line = message.substr(0, message.find_first_of("\r\n"));
  tracker_core::log::warn(LOG_TARGET,
                          "The window failed: " + std::string(tracker_core::unicode::first_chars(first_line, WINDOW_ERROR_LOG_CHARS)));
  if (!crash_reports::ON.load()) return;
  crash_reports::send_event(window_error_report(message, stack), spawn);
}

}  // namespace quorvane_lib::commands
