#include "apps/desktop/app/mac_menu/mac_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/desktop/app/quick_note/testing/held_threads.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"

namespace quorvane_lib::mac_menu {
namespace {

using ::testing::ElementsAre;

TEST(MacMenu, ThreeSubmenusWithTheirIdsAndShortcuts) {
  const auto m = menu(About{"Quorvane", "1.0.27", std::nullopt});
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].label, "Quorvane");
  EXPECT_EQ(m[1].label, "Edit");
  EXPECT_EQ(m[2].label, "Window");
  std::vector<std::string> ids;
  for (const auto& sub : m) {
    for (const auto& item : sub.children) {
      if (!item.id.empty()) ids.push_back(item.id + "|" + item.label + "|" + item.accelerator);
    }
  }
  EXPECT_THAT(ids, ElementsAre("app-updates|Check for Updates…|", "app-note|Quick Note…|",
                               "app-quit|Quit Quorvane|CmdOrCtrl+Q", "app-close|Close Window|CmdOrCtrl+W"));
  EXPECT_EQ(m[1].children.size(), 7u);
  EXPECT_EQ(m[0].children.front().standard, menu::Standard::About);
}

struct MacMenuClicks : quorvane_lib::testing::AppFixture {
  void SetUp() override { load(); }
  tray::Clicks clicks(std::shared_ptr<state::AppState> app) {
    tray::Clicks c{shell_, note_, std::move(app), {}, nullptr, nullptr};
    c.quit_tasks.spawn = [this](std::function<void()>) { ++spawned_; };
    return c;
  }
  quorvane_lib::testing::RecordingShell shell_;
  quick_note::testing::HeldThreads note_threads_;
  quick_note::NoteWindow note_{note_threads_};
  int spawned_ = 0;
};

TEST_F(MacMenuClicks, HandlesOnlyItsOwnIds) {
  EXPECT_FALSE(mac_menu::on_menu(clicks(app_), "open"));
  EXPECT_FALSE(mac_menu::on_menu(clicks(app_), "more:quit"));
  EXPECT_TRUE(mac_menu::on_menu(clicks(app_), "app-updates"));
  EXPECT_THAT(shell_.calls(), ElementsAre("show", "emit open-page \"updates\""));
}

TEST_F(MacMenuClicks, QuitIsRefusedWhileWorking) {
  act([](auto& e) { return e.start_work(quorvane_lib::testing::MONDAY_10, std::nullopt, std::nullopt); });
  EXPECT_TRUE(mac_menu::on_menu(clicks(app_), "app-quit"));
  EXPECT_EQ(shell_.count("emit action-error"), 1u);
  EXPECT_EQ(spawned_, 0);
  act([](auto& e) { return e.end_work(quorvane_lib::testing::MONDAY_10); });
  mac_menu::on_menu(clicks(app_), "app-quit");
  EXPECT_EQ(spawned_, 1);
  shell_.clear();
  quit(clicks(nullptr));
  EXPECT_THAT(shell_.calls(), ElementsAre("exit 0"));
}

TEST_F(MacMenuClicks, CloseWindowGoesToTheNoteWhenItIsInFront) {
  mac_menu::on_menu(clicks(app_), "app-close");
  EXPECT_EQ(app().status().close_hint, state::CloseHint::Note) << "main window: the hint first";
  mac_menu::on_menu(clicks(app_), "app-close");
  EXPECT_EQ(shell_.count("hide"), 1u);
}

}  // namespace
}  // namespace quorvane_lib::mac_menu
