#include "apps/desktop/app/more_menu/more_menu.h"

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/tray/tray.h"
#include "tracker-core/clock.h"
#include "tracker-core/system_words.h"

namespace quorvane_lib::more_menu {

namespace {

Line info(std::string text) { return Line{std::move(text), std::nullopt}; }
Line item(std::string text, std::string id) { return Line{std::move(text), std::move(id)}; }
Line separator() { return Line{}; }

// The page of the system's permissions, named as the page names it.
constexpr tracker_core::SystemText THIS_COMPUTER{.on_mac = "This Mac", .on_windows = "This Mac", .on_linux = "This PC"};

}  // namespace

std::string clock_text(std::uint32_t minute_of_day, bool clock24) {
  const std::uint32_t hour = minute_of_day / 60 % 24;
  const std::uint32_t minute = minute_of_day % 60;
  const std::string mm = (minute < 10 ? "0" : "") + std::to_string(minute);
  if (clock24) return (hour < 10 ? "0" : "") + std::to_string(hour) + ":" + mm;
  const std::uint32_t h12 = hour % 12 == 0 ? 12 : hour % 12;
  return std::to_string(h12) + ":" + mm + (minute_of_day % 1440 >= 720 ? " pm" : " am");
}

std::optional<std::string> send_queue_line(const state::Status& s) {
  const auto& sync = s.sync;
  std::optional<std::string> notes;
  if (sync.waiting_notes == 1) notes = "1 note";
  if (sync.waiting_notes > 1) notes = std::to_string(sync.waiting_notes) + " notes";
  if (sync.waiting_minutes > 0) {
    const std::string minutes = tray::duration_text(sync.waiting_minutes);
    return (notes ? minutes + " and " + *notes : minutes) + " waiting to be sent";
  }
  if (notes) return *notes + " waiting to be sent";
  const auto at = sync.last_sent_ms ? sync.last_sent_ms : sync.last_synced_ms;
  if (sync.all_sent && at) {
    const auto zone = tracker_core::Zone::named(s.time_zone).value_or(tracker_core::Zone());
    return "All sent at " + clock_text(zone.minute_of_day(*at), s.clock24);
  }
  return std::nullopt;
}

std::vector<Line> lines(const state::Status& s) {
  using tracker_core::Phase;
  const bool signed_in = s.account && !s.account->needs_consent;
  const bool not_working = s.phase == Phase::NotWorking;
  std::vector<Line> out;
  if (signed_in) {
    const auto& a = *s.account;
    out.push_back(info(a.team ? a.user.name + " · " + a.team->name : a.user.name));
    out.push_back(separator());
    out.push_back(item("Today", "today"));
    out.push_back(item("Review my week ↗", "week"));
    out.push_back(item("Quick note", "note"));
    out.push_back(item("All notes ↗", "notes"));
    if (s.whats_new) out.push_back(item("What's new in " + s.whats_new->version, "whats-new"));
  }
  out.push_back(item("What is recorded", "recorded"));
  out.push_back(item(std::string(THIS_COMPUTER.here()), "this-mac"));
  if (signed_in) out.push_back(item("Preferences…", "preferences"));
  out.push_back(item("Check for updates…", "updates"));
  out.push_back(item("Help and support ↗", "help"));
  out.push_back(separator());
  if (signed_in) {
    if (s.sync.problem_kind) out.push_back(info(std::string(tray::NOT_REACHING)));
    if (auto queue = send_queue_line(s)) out.push_back(info(std::move(*queue)));
    if (s.update && !s.update->installing) {
      out.push_back(not_working ? item("Update to version " + s.update->version + " now", "update-now")
                                : info("Version " + s.update->version + " installs after End Work"));
    }
    if (out.back().text) out.push_back(separator());
  }
  if (s.account) out.push_back(not_working ? item("Sign out…", "sign-out") : info("Sign out (End Work first)"));
  out.push_back(item(not_working ? "Quit Quorvane" : "End Work & Quit", "quit"));
  out.push_back(separator());
  out.push_back(info(s.device_name + " · version " + s.version));
  return out;
}

menu::Menu items(const std::vector<Line>& lines) {
  menu::Menu out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (!line.text) {
      out.push_back(menu::MenuItem::separator());
    } else if (line.id) {
      out.push_back(menu::MenuItem::item("more:" + *line.id, *line.text));
    } else {
      out.push_back(menu::MenuItem::item("more:note-" + std::to_string(i), *line.text, menu::MenuItem::Enabled::No));
    }
  }
  return out;
}

std::expected<void, std::string> open(ShellPort& shell, state::AppState& app, double x, double y) {
  if (!shell.main_window_state()) return std::unexpected(std::string(NO_WINDOW));
  const auto menu = items(lines(app.status()));
  if (auto shown = shell.pop_up_menu(menu, x, y); !shown) {
    return std::unexpected(std::string(COULD_NOT_OPEN) + shown.error());
  }
  return {};
}

}  // namespace quorvane_lib::more_menu
