#include "apps/desktop/app/more_menu/more_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"

namespace quorvane_lib::more_menu {
namespace {

using tracker_core::Phase;
using ::testing::ElementsAre;

TEST(MoreMenuClock, TwelveAndTwentyFourHours) {
  const std::tuple<std::uint32_t, bool, const char*> cases[] = {
      {13 * 60 + 7, false, "1:07 pm"}, {30, false, "12:30 am"},   {12 * 60, false, "12:00 pm"},
      {11 * 60 + 59, false, "11:59 am"}, {30, true, "00:30"},     {9 * 60 + 5, true, "09:05"},
      {23 * 60 + 59, true, "23:59"},
  };
  for (const auto& [minute, clock24, text] : cases) EXPECT_EQ(clock_text(minute, clock24), text) << minute;
}

state::Status signed_in() {
  state::Status s;
  s.account = state::Account{};
  s.account->user.name = "Asha";
  s.device_name = "Test PC";
  s.version = "1.0.27";
  s.time_zone = "UTC";
  s.sync.all_sent = false;
  return s;
}

TEST(MoreMenuLines, SendQueueLine) {
  auto line = [](std::uint32_t minutes, std::uint32_t notes, bool all_sent, std::optional<std::int64_t> sent,
                 std::optional<std::int64_t> synced = std::nullopt, bool clock24 = false) {
    auto s = signed_in();
    s.sync.waiting_minutes = minutes;
    s.sync.waiting_notes = notes;
    s.sync.all_sent = all_sent;
    s.sync.last_sent_ms = sent;
    s.sync.last_synced_ms = synced;
    s.clock24 = clock24;
    return send_queue_line(s);
  };
  const std::int64_t at_1307 = (13 * 60 + 7) * 60'000LL;
  const std::int64_t at_0030 = 30 * 60'000LL;
  EXPECT_EQ(line(0, 2, true, at_1307), "2 notes waiting to be sent");
  EXPECT_EQ(line(95, 1, true, at_1307), "1 h 35 min and 1 note waiting to be sent");
  EXPECT_EQ(line(5, 0, false, std::nullopt), "5 min waiting to be sent");
  EXPECT_EQ(line(0, 0, true, at_1307), "All sent at 1:07 pm");
  EXPECT_EQ(line(0, 0, true, at_0030), "All sent at 12:30 am");
  EXPECT_EQ(line(0, 0, true, at_0030, std::nullopt, true), "All sent at 00:30");
  EXPECT_EQ(line(0, 0, true, std::nullopt, at_1307), "All sent at 1:07 pm") << "the last sync stands in";
  EXPECT_EQ(line(0, 0, false, at_1307), std::nullopt);
  EXPECT_EQ(line(0, 0, true, std::nullopt), std::nullopt);
}

TEST(MoreMenuLines, SignedInNotWorkingWithAnUpdate) {
  auto s = signed_in();
  s.account->team = api::Team{"t", "R&D"};
  s.update = updates::UpdateStatus{"1.0.28", false};
  s.whats_new = updates::WhatsNew{"1.0.27", "", false};
  const auto menu = items(lines(s));
  std::vector<std::string> shown;
  for (const auto& m : menu) {
    shown.push_back(m.kind == menu::MenuItem::Kind::Separator ? "--" : m.id + (m.enabled ? " " : " (off) ") + m.label);
  }
  EXPECT_THAT(shown, ElementsAre("more:note-0 (off) Asha · R&D", "--", "more:today Today",
                                 "more:week Review my week ↗", "more:note Quick note", "more:notes All notes ↗",
                                 "more:whats-new What's new in 1.0.27", "more:recorded What is recorded",
                                 "more:this-mac This PC", "more:preferences Preferences…",
                                 "more:updates Check for updates…", "more:help Help and support ↗", "--",
                                 "more:update-now Update to version 1.0.28 now", "--", "more:sign-out Sign out…",
                                 "more:quit Quit Quorvane", "--", "more:note-18 (off) Test PC · version 1.0.27"));
}

TEST(MoreMenuLines, WhileWorkingAndSignedOut) {
  auto s = signed_in();
  s.phase = Phase::Working;
  s.update = updates::UpdateStatus{"1.0.28", false};
  auto texts = [](const std::vector<Line>& ls) {
    std::vector<std::string> out;
    for (const auto& l : ls) out.push_back(l.text ? *l.text + (l.id ? "" : " (info)") : "--");
    return out;
  };
  const auto working = texts(lines(s));
  EXPECT_THAT(std::vector(working.end() - 7, working.end()),
              ElementsAre("--", "Version 1.0.28 installs after End Work (info)", "--", "Sign out (End Work first) (info)",
                          "End Work & Quit", "--", "Test PC · version 1.0.27 (info)"));

  s.update.reset();
  s.phase = Phase::NotWorking;
  const auto nothing_waiting = texts(lines(s));
  EXPECT_THAT(std::vector(nothing_waiting.end() - 6, nothing_waiting.end()),
              ElementsAre("Help and support ↗", "--", "Sign out…", "Quit Quorvane", "--",
                          "Test PC · version 1.0.27 (info)"))
      << "no doubled separator";

  s.account->needs_consent = true;
  EXPECT_THAT(texts(lines(s)), ElementsAre("What is recorded", "This PC", "Check for updates…", "Help and support ↗",
                                           "--", "Sign out…", "Quit Quorvane", "--", "Test PC · version 1.0.27 (info)"));
  s.account.reset();
  EXPECT_THAT(texts(lines(s)), ElementsAre("What is recorded", "This PC", "Check for updates…", "Help and support ↗",
                                           "--", "Quit Quorvane", "--", "Test PC · version 1.0.27 (info)"));
}

struct MoreMenuOpen : quorvane_lib::testing::AppFixture {
  void SetUp() override { load(); }
  quorvane_lib::testing::RecordingShell shell_;
};

TEST_F(MoreMenuOpen, PopsUpAtThePointOrSaysWhyNot) {
  ASSERT_TRUE(open(shell_, app(), 12.5, 40));
  EXPECT_EQ(shell_.count("pop_up_menu 12.500000,40.000000"), 1u);
  ASSERT_TRUE(shell_.last_menu());
  EXPECT_EQ(shell_.last_menu()->back().label, "Test PC · version 1.0.27");

  shell_.fail_menus("no pointer");
  EXPECT_EQ(open(shell_, app(), 0, 0), std::unexpected(std::string("Couldn't open the menu: no pointer")));
  shell_.set_window_state(std::nullopt);
  EXPECT_EQ(open(shell_, app(), 0, 0), std::unexpected(std::string("The window isn't open.")));
}

}  // namespace
}  // namespace quorvane_lib::more_menu
