#include "tracker-macos/mac_impl/front.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tracker-macos/system/testing/fake_system.h"

namespace tracker_macos::mac_impl {
namespace {

using fake::FakeMacSystem;
using tracker_core::platform::Foreground;

RunningApp app_of(std::optional<std::string> bundle, std::optional<std::string> name,
                  std::optional<std::string> category = std::nullopt) {
  return RunningApp{std::move(bundle), std::move(name), "exe", std::move(category)};
}

struct FrontAppsTest : ::testing::Test {
  FakeMacSystem sys;
  FrontApps apps{sys};

  void run(Pid pid, RunningApp app, std::int64_t start_ms = 1'000) {
    sys.add_process(pid, "/Applications/x", 1, start_ms);
    sys.add_app(pid, std::move(app));
  }
};

TEST_F(FrontAppsTest, DescribesTheFrontProgram) {
  run(10, app_of("com.apple.Safari", "Safari"));
  run(11, app_of("com.example.Quest", "Quest", " Public.App-Category.Role-Playing-Games "));
  run(12, app_of("com.apple.notificationcenterui", "Notification Center"));
  EXPECT_EQ(apps.foreground(), std::nullopt) << "no front program";
  EXPECT_EQ(apps.last_front(), std::nullopt);

  sys.front = 10;
  EXPECT_EQ(apps.foreground(), (Foreground{"Safari", std::nullopt, false}));
  EXPECT_EQ(apps.last_front(), (FrontApps::FrontReading{10, std::nullopt}));
  EXPECT_EQ(apps.app(10), (App{"Safari", false, true, false}));

  sys.front = 11;
  EXPECT_EQ(apps.foreground(), (Foreground{"Quest", std::nullopt, true}));
  EXPECT_EQ(apps.app(12), (App{"Notification Center", false, false, true}));
}

TEST_F(FrontAppsTest, AProgramWithoutANameGivesNothingAndKeepsTheLastReading) {
  run(10, app_of("com.example.a", "A"));
  run(11, RunningApp{std::nullopt, " ", std::nullopt, std::nullopt});
  sys.front = 10;
  ASSERT_TRUE(apps.foreground());
  sys.front = 11;
  EXPECT_EQ(apps.foreground(), std::nullopt);
  EXPECT_EQ(apps.last_front(), (FrontApps::FrontReading{10, std::nullopt}));

  // Not cached: once it has a name it is described.
  sys.apps[11].executable_name = "helper";
  EXPECT_EQ(apps.foreground(), (Foreground{"helper", std::nullopt, false}));
}

TEST_F(FrontAppsTest, EachProcessIsDescribedOnce) {
  run(10, app_of("com.example.a", "A"));
  sys.front = 10;
  apps.foreground();
  sys.apps[10].localized_name = "Renamed";
  sys.clear_journal();
  EXPECT_EQ(apps.foreground(), (Foreground{"A", std::nullopt, false}));
  const auto journal = sys.journal();
  EXPECT_EQ(std::ranges::count(journal, "running_app"), 0);
}

TEST_F(FrontAppsTest, AReusedProcessIdIsDescribedAfresh) {
  run(10, app_of("com.example.secret", "Secret Notes"), 1'000);
  sys.front = 10;
  EXPECT_EQ(apps.foreground()->app, "Secret Notes");
  sys.end_process(10);
  run(10, app_of("com.example.editor", "Editor"), 9'000);
  EXPECT_EQ(apps.foreground()->app, "Editor");
  EXPECT_EQ(apps.app(10)->name, "Editor");
}

TEST_F(FrontAppsTest, AProcessWhoseStartCannotBeReadIsNotKept) {
  run(10, app_of("com.example.a", "A"));
  sys.process(10)->info.reset();
  EXPECT_EQ(apps.app(10)->name, "A");
  sys.apps[10].localized_name = "B";
  EXPECT_EQ(apps.app(10)->name, "B");
}

TEST_F(FrontAppsTest, TheCacheStartsOverAfter256Processes) {
  for (Pid pid = 1; pid <= 256; ++pid) run(pid, app_of("com.example.p", "P" + std::to_string(pid)));
  for (Pid pid = 1; pid <= 256; ++pid) ASSERT_TRUE(apps.app(pid));
  // All 256 are kept: renaming changes nothing yet.
  sys.apps[1].localized_name = "Renamed";
  EXPECT_EQ(apps.app(1)->name, "P1");
  // One more empties the cache first; the next look-up of 1 is fresh.
  run(257, app_of("com.example.p", "P257"));
  EXPECT_EQ(apps.app(257)->name, "P257");
  EXPECT_EQ(apps.app(1)->name, "Renamed");
}

TEST(FrontPid, TheWorkspacesFrontApplication) {
  FakeMacSystem sys;
  EXPECT_EQ(front_pid(sys), std::nullopt);
  sys.front = 42;
  EXPECT_EQ(front_pid(sys), 42);
}

}  // namespace
}  // namespace tracker_macos::mac_impl
