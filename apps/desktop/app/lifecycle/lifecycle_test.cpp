#include "apps/desktop/app/lifecycle/lifecycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "apps/desktop/app/quick_note/testing/held_threads.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "apps/desktop/app/updates/task/task.h"
#include "apps/desktop/app/updates/testing/fake_updater.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/logger_reset.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::lifecycle {
namespace {

using quorvane_lib::testing::RecordingShell;

TEST(FitToWorkArea, OnlyAWindowTallerThanTheWorkAreaGetsItsHeightAndKeepsItsWidth) {
  struct Case {
    PhysicalSize outer;
    PhysicalSize work;
    std::optional<PhysicalSize> fitted;
  } cases[] = {
      {{400, 568}, {1280, 800}, std::nullopt},
      {{400, 800}, {1280, 800}, std::nullopt},  // exactly as tall: left alone
      {{400, 801}, {1280, 800}, PhysicalSize{400, 800}},
      {{800, 1136}, {2560, 700}, PhysicalSize{800, 700}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitted_size(c.outer, c.work), c.fitted) << c.outer.width << "x" << c.outer.height;
  }
}

TEST(WindowEvents, CloseAsksTheNoteToCloseItselfAndHidesTheMainWindow) {
  RecordingShell shell;
  on_close_requested(shell, window_label::note, nullptr);
  on_close_requested(shell, window_label::main, nullptr);
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"emit_to note close-note null", "hide"}));
}

TEST(WindowEvents, ASecondLaunchShowsTheMainWindow) {
  RecordingShell shell;
  on_second_instance(shell);
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show"}));
}

TEST(MenuClicksBeforeLoad, OpenShowsAndQuitExitsAtOnce) {
  RecordingShell shell;
  quick_note::testing::HeldThreads threads;
  quick_note::NoteWindow note(threads);
  on_menu_clicked(shell, note, nullptr, "open");
  on_menu_clicked(shell, note, nullptr, "work");  // needs the state: nothing
  on_menu_clicked(shell, note, nullptr, "more:today");
  on_menu_clicked(shell, note, nullptr, "app-quit");
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show", "exit 0"}));
}

// The note needs no state: the window handed in is asked for, and its
// build is under way.
TEST(MenuClicksBeforeLoad, TheNoteOpensTheWindowHandedIn) {
  RecordingShell shell;
  quick_note::testing::HeldThreads threads;
  quick_note::NoteWindow note(threads);
  on_menu_clicked(shell, note, nullptr, "note");
  const quick_note::Asked asked = note.asked();
  EXPECT_TRUE(asked.asked);
  EXPECT_TRUE(asked.making);
}

class MenuClicksWithState : public quorvane_lib::testing::AppFixture {};

TEST_F(MenuClicksWithState, EachHandlerActsOnItsOwnIds) {
  load();
  RecordingShell shell;
  Running running;
  running.app = app_;
  quick_note::testing::HeldThreads threads;
  quick_note::NoteWindow note(threads);
  on_menu_clicked(shell, note, &running, "app-updates");  // the application menu's
  on_menu_clicked(shell, note, &running, "more:today");   // the pop-up menu's, through the tray's handler
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show", R"(emit open-page "updates")",
                                                     R"(emit open-page "today")"}));
}

class FocusWakesSync : public quorvane_lib::testing::AppFixture {};

TEST_F(FocusWakesSync, OnlyTheMainWindowsFocusWakesTheSyncTask) {
  load();
  on_focus_gained(window_label::main, nullptr);  // before the state exists: nothing to wake
  on_focus_gained(window_label::note, &app());
  EXPECT_FALSE(app().sync_wake.try_take()) << "the note window's focus never wakes the sync";
  on_focus_gained(window_label::main, &app());
  EXPECT_TRUE(app().sync_wake.try_take());
  // A full answer just came: the next focus leaves the sync alone.
  app().full_answer.came_with(std::nullopt);
  on_focus_gained(window_label::main, &app());
  EXPECT_FALSE(app().sync_wake.try_take());
}

// The update loop as the set-up starts it, on a thread of its own, after
// its first check.
class QuitStopsTheUpdateLoop : public quorvane_lib::testing::AppFixture {
 protected:
  void SetUp() override {
    load();
    running_.app = app_;
    running_.update_tools = {.updater = updater_, .update_key = std::nullopt, .power_off_announced = {}};
    running_.updates = updates::start_task(shell_, app_, running_.update_tools,
                                           updates::Folders{.cache = dir_.path() / "cache", .data = data_folder()});
    ASSERT_TRUE(running_.updates.joinable());
    ASSERT_TRUE(tracker_core::testing::poll_until([&] { return updater_->checks.load() == 1; },
                                                  std::chrono::seconds(60), std::chrono::milliseconds(1)));
  }

  std::shared_ptr<updates::testing::CountingUpdater> updater_ = std::make_shared<updates::testing::CountingUpdater>();
  RecordingShell shell_;
  quick_note::testing::HeldThreads note_threads_;
  quick_note::NoteWindow note_{note_threads_};
  Running running_;
};

TEST_F(QuitStopsTheUpdateLoop, AQuitThatGoesThroughEndsTheLoopsThread) {
  actions::QuitTasks tasks = quit_tasks(shell_, note_, running_);
  tasks.spawn = [](tracker_core::threads::Body task) { task(); };
  ASSERT_TRUE(actions::quit(shell_, app_, tasks));
  EXPECT_EQ(shell_.count("exit"), 1u);
  ASSERT_TRUE(running_.updates.get_stop_token().stop_requested());
  // Back here only once the loop has ended: the stop woke it from its wait.
  running_.updates.join();
  EXPECT_EQ(updater_->checks.load(), 1) << "no check after the quit began";
}

TEST_F(QuitStopsTheUpdateLoop, SoDoesTheSessionsEnd) {
  end_session(&running_);
  ASSERT_TRUE(running_.updates.get_stop_token().stop_requested());
  running_.updates.join();
  EXPECT_EQ(updater_->checks.load(), 1);
}

TEST(LogFile, IsWrittenInAPrivateFolderAndBegunAnewAtItsLimit) {
  tracker_core::testing::LoggerReset reset;
  tracker_core::testing::TempFolder dir;
  tracker_core::log::set_stdout(false);
  const auto folder = dir.path() / "state" / "com.quorvane.desktop" / "logs";
  ASSERT_TRUE(open_log_file(folder));
  tracker_core::log::close_file();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file left at the limit by an earlier run.
  dir.write("state/com.quorvane.desktop/logs/Quorvane.log", std::string(tracker_core::log::MAX_FILE_BYTES, 'x'));
  ASSERT_TRUE(open_log_file(folder));
  tracker_core::log::info("quorvane_lib::startup", "Started");
  tracker_core::log::close_file();
  std::ifstream in(folder / LOG_FILE);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find('x'), std::string::npos) << "the full file was begun anew";
  EXPECT_NE(text.find("[quorvane_lib::startup][INFO] Started"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvane_lib::lifecycle
