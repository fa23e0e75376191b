// Every menu the program shows (the tray's, the pop-up over the window and
// the application menu), in each state that changes its entries: on this
// system none of their texts names another system.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "apps/desktop/app/mac_menu/mac_menu.h"
#include "apps/desktop/app/more_menu/more_menu.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/tray/tray.h"
#include "tracker-core/system_words.h"

namespace quorvane_lib::tray {
namespace {

using tracker_core::Phase;

void collect(const menu::Menu& items, std::vector<std::string>& out) {
  for (const auto& item : items) {
    if (!item.label.empty()) out.push_back(item.label);
    collect(item.children, out);
  }
}

state::Status status(Phase phase, bool signed_in) {
  state::Status s;
  if (signed_in) {
    s.account = state::Account{};
    s.account->user.name = "Asha";
  }
  s.phase = phase;
  s.device_name = "asha-laptop";
  s.version = "1.0.27";
  s.time_zone = "UTC";
  s.update = updates::UpdateStatus{"1.0.28", false};
  s.whats_new = updates::WhatsNew{"1.0.27", "", false};
  s.sync.problem_kind = "plan";
  s.sync.waiting_minutes = 5;
  return s;
}

std::vector<std::string> every_label() {
  std::vector<std::string> out;
  collect(fixed_menu(), out);
  collect(mac_menu::menu(mac_menu::About{"Quorvane", "1.0.27", std::nullopt}), out);
  const std::vector<api::ProjectOption> projects = {{"p1", "Website", std::nullopt, "teal", std::nullopt, false}};
  for (Phase phase : {Phase::NotWorking, Phase::Working, Phase::OnBreak, Phase::InMeeting}) {
    for (bool signed_in : {true, false}) {
      const state::Status s = status(phase, signed_in);
      TrayStatus tray = from_status(s);
      tray.free_break_left_ms = 3'600'000;
      tray.approved_request = "r1";
      out.push_back(status_line(tray));
      out.push_back(tooltip(tray));
      out.push_back(quit_label(phase));
      collect(action_items(action_entries(tray, projects)), out);
      collect(more_menu::items(more_menu::lines(s)), out);
    }
  }
  return out;
}

TEST(MenuWords, NoMenuTextNamesAnotherSystem) {
  static_assert(tracker_core::THIS_SYSTEM == tracker_core::System::Linux, "these tests run on Linux");
  const std::regex other_system(R"(Windows|\bMac\b|macOS|Dock|Finder|System Settings)");
  const auto labels = every_label();
  EXPECT_GT(labels.size(), 40u);
  for (const auto& label : labels) EXPECT_FALSE(std::regex_search(label, other_system)) << label;
  EXPECT_NE(std::ranges::find(labels, "This PC"), labels.end()) << "the permissions page has its entry";
}

TEST(MenuWords, EachSystemHasItsOwnKey) {
  std::vector<std::string_view> keys;
  for (auto system : tracker_core::ALL_SYSTEMS) keys.push_back(tracker_core::system_key(system));
  EXPECT_EQ(keys, (std::vector<std::string_view>{"macos", "windows", "linux"}));
  constexpr tracker_core::SystemText text{.on_mac = "a", .on_windows = "b", .on_linux = "c"};
  EXPECT_EQ(text.on(tracker_core::System::MacOs), "a");
  EXPECT_EQ(text.on(tracker_core::System::Windows), "b");
  EXPECT_EQ(text.here(), "c");
}

}  // namespace
}  // namespace quorvane_lib::tray
