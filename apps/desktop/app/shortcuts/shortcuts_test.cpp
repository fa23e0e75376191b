#include "apps/desktop/app/shortcuts/shortcuts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/desktop/app/quick_note/quick_note.h"
#include "apps/desktop/app/quick_note/testing/held_threads.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"

namespace quorvane_lib::shortcuts {
namespace {

using quorvane_lib::testing::HOUR;
using quorvane_lib::testing::MONDAY_10;
using tracker_core::Phase;
using ::testing::ElementsAre;

TEST(ShortcutKeys, TextsAndBack) {
  EXPECT_EQ(text(Key::S), "Ctrl+Alt+S");
  EXPECT_EQ(text(Key::N), "Ctrl+Alt+N");
  EXPECT_EQ(key_of("Ctrl+Alt+W"), Key::W);
  EXPECT_EQ(key_of("Ctrl+Alt+Shift+S"), std::nullopt);
}

struct Shortcuts : quorvane_lib::testing::AppFixture {
  void SetUp() override {
    load();
    state::Account a;
    a.user = api::User{"u1", "Asha", "asha@example.in", "member"};
    app().account.set(a);
  }
  Phase phase() { return app().status().phase; }
  void press(Key key) { pressed(shell_, note_, app_.get(), key); }
  quorvane_lib::testing::RecordingShell shell_;
  quick_note::testing::HeldThreads note_threads_;
  quick_note::NoteWindow note_{note_threads_};
};

TEST_F(Shortcuts, ApplyNamesEveryKeyAnotherAppHolds) {
  shell_.take_key("Ctrl+Alt+S");
  shell_.take_key("Ctrl+Alt+M");
  EXPECT_EQ(apply(shell_, note_, app_, Switch::On),
            std::unexpected(std::string("Another app already uses Ctrl+Alt+S and Ctrl+Alt+M.")));
  EXPECT_TRUE(shell_.hot_key_registered("Ctrl+Alt+B"));
  EXPECT_TRUE(shell_.hot_key_registered("Ctrl+Alt+W"));
  shell_.clear();
  EXPECT_EQ(apply(shell_, note_, app_, Switch::Off), (std::expected<void, std::string>{}));
  EXPECT_THAT(shell_.calls(), ElementsAre("unregister_hot_key Ctrl+Alt+B", "unregister_hot_key Ctrl+Alt+W"));
}

// A Wayland desktop without an X server gives no program the keys pressed in
// others: that is what the person reads, not that another app holds them.
TEST_F(Shortcuts, ADesktopWithoutGlobalKeysSaysSo) {
  shell_.lose_global_keys();
  shell_.take_key("Ctrl+Alt+S");
  EXPECT_EQ(apply(shell_, note_, app_, Switch::On), std::unexpected(std::string(NO_GLOBAL_KEYS)));
  EXPECT_EQ(quick_note::apply_note_key(shell_, note_, quick_note::KeySwitch::On),
            std::unexpected(std::string(NO_GLOBAL_KEYS)));
  EXPECT_EQ(std::string(NO_GLOBAL_KEYS).find("Another app"), std::string::npos);
}

TEST_F(Shortcuts, ApplyingTwiceChangesNothing) {
  ASSERT_TRUE(apply(shell_, note_, app_, Switch::On));
  shell_.clear();
  EXPECT_TRUE(apply(shell_, note_, app_, Switch::On));
  EXPECT_TRUE(shell_.calls().empty());
  EXPECT_TRUE(shell_.press("Ctrl+Alt+W"));
  EXPECT_THAT(shell_.calls(), ElementsAre("show")) << "a hidden window is shown";
}

TEST_F(Shortcuts, RestoreRegistersOnlyTheSavedKeys) {
  restore(shell_, note_, app_);
  EXPECT_EQ(shell_.count("register_hot_key"), 0u);
  app().plans.shortcuts.store(true);
  ASSERT_TRUE(base::lock(app().store)->set_meta(store::meta_key::note_key, true));
  shell_.take_key("Ctrl+Alt+B");
  restore(shell_, note_, app_);
  EXPECT_EQ(shell_.count("register_hot_key"), 5u);
  EXPECT_TRUE(app().plans.shortcuts.load()) << "a failure keeps the choice";
}

TEST_F(Shortcuts, StartKeyStartsOrEndsWork) {
  press(Key::S);
  EXPECT_EQ(phase(), Phase::Working);
  EXPECT_EQ(shell_.count("show_quietly"), 1u);
  press(Key::B);
  EXPECT_EQ(phase(), Phase::OnBreak);
  press(Key::S);
  EXPECT_EQ(phase(), Phase::NotWorking) << "ends work from a break";
}

TEST_F(Shortcuts, StartKeyOnlyShowsTheWindowWhenAProjectMustBePicked) {
  tracker_core::Settings settings;
  settings.require_project = true;
  base::lock(app().engine)->set_settings(settings);
  api::ProjectOption p;
  p.id = "p1";
  p.name = "P1";
  app().projects.set({p});
  press(Key::S);
  EXPECT_EQ(phase(), Phase::NotWorking);
  EXPECT_EQ(shell_.count("show"), 2u) << "show, then show_quietly";
}

TEST_F(Shortcuts, BreakKeyPerMode) {
  press(Key::B);
  EXPECT_TRUE(shell_.calls().empty()) << "not working: nothing";
  act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  act([](auto& e) { return e.start_meeting(MONDAY_10, "Stand-up"); });
  press(Key::M);
  EXPECT_EQ(shell_.count("emit open-page"), 0u) << "M during a meeting does nothing";
  press(Key::B);
  EXPECT_EQ(phase(), Phase::Working) << "B ends the meeting";
  press(Key::M);
  EXPECT_EQ(shell_.count("emit open-page \"meeting\""), 1u);
}

TEST_F(Shortcuts, BreakKeyWithNoFreeTimeOpensTheBreakPage) {
  act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  act([](auto& e) { return e.take_break(MONDAY_10, std::nullopt); });
  act([](auto& e) { return e.back_to_work(MONDAY_10 + 2 * HOUR); });
  clock_.set_wall_ms(MONDAY_10 + 3 * HOUR);
  shell_.clear();
  press(Key::B);
  EXPECT_EQ(phase(), Phase::Working);
  EXPECT_THAT(shell_.calls(), ElementsAre("show", "emit open-page \"break\""));
}

}  // namespace
}  // namespace quorvane_lib::shortcuts
