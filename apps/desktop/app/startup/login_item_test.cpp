#include "apps/desktop/app/startup/login_item.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/system/system.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "tracker-core/testing/logged.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/testing/fake_system.h"

namespace quorvane_lib::startup {
namespace {

using tracker_macos::LoginItemStatus;
using Answer = std::expected<std::optional<bool>, std::string>;
namespace key = store::meta_key;

struct LoginItem : quorvane_lib::testing::AppFixture {
  void SetUp() override { load(); }
  tracker_macos::fake::FakeMacSystem system_;
};

TEST_F(LoginItem, FirstRunRegistersOnceOnly) {
  set_up(system_, app());
  EXPECT_EQ(system_.login_registrations, 1);
  EXPECT_EQ(meta_text(key::startup_set_up), "true");
  system_.login_status = LoginItemStatus::NotRegistered;  // removed in the settings meanwhile
  set_up(system_, app());
  EXPECT_EQ(system_.login_registrations, 1);
}

TEST_F(LoginItem, FirstRunWithAnExistingItemOnlyNotesIt) {
  for (auto status : {LoginItemStatus::Enabled, LoginItemStatus::RequiresApproval}) {
    system_.login_status = status;
    set_up(system_, app());
    EXPECT_EQ(system_.login_registrations, 0);
    EXPECT_EQ(meta_text(key::startup_set_up), "true");
  }
}

TEST_F(LoginItem, AFailedFirstRunIsTriedAgain) {
  system_.login_error = "denied";
  set_up(system_, app());
  EXPECT_EQ(meta_text(key::startup_set_up), "<none>");
  system_.executable.reset();
  set_up(system_, app());
  EXPECT_EQ(meta_text(key::startup_set_up), "<none>");
}

TEST_F(LoginItem, Switching) {
  EXPECT_EQ(set(system_, app(), true), Answer(std::optional<bool>(true)));
  EXPECT_TRUE(opens(system_));
  EXPECT_EQ(meta_text(key::startup_set_up), "true");
  EXPECT_EQ(set(system_, app(), false), Answer(std::optional<bool>(false)));
  EXPECT_EQ(set(system_, app(), false), Answer(std::optional<bool>(false))) << "nothing to remove";
  EXPECT_EQ(system_.login_removals, 1);

  system_.login_status = LoginItemStatus::RequiresApproval;
  EXPECT_EQ(set(system_, app(), true), Answer(std::optional<bool>(false)));
  EXPECT_EQ(system_.login_registrations, 1) << "no second registration";
  EXPECT_EQ(system_.login_settings_opened, 1);

  system_.login_status = LoginItemStatus::Enabled;
  system_.login_error = "denied";
  EXPECT_EQ(set(system_, app(), false), Answer(std::unexpect, std::string(NOT_ACCEPTED.here())));
}

// The person and the log read this system's words: the login item of a
// Linux desktop is its autostart entry, not Windows'.
TEST_F(LoginItem, FailuresNameTheLoginNotWindows) {
  system_.login_error = "denied";
  Answer answer;
  const std::string log = tracker_core::testing::logged([&] {
    set_up(system_, app());
    system_.login_status = LoginItemStatus::Enabled;
    system_.login_error = "denied";
    answer = set(system_, app(), false);
  });
  EXPECT_EQ(answer, Answer(std::unexpect, std::string("Your desktop didn't accept the change. Please try again.")));
  EXPECT_NE(log.find("Couldn't set the app to open at login: denied"), std::string::npos) << log;
  EXPECT_NE(log.find("Couldn't change whether the app opens at login: denied"), std::string::npos) << log;
  EXPECT_EQ(log.find("Windows"), std::string::npos) << log;
}

TEST_F(LoginItem, PermissionNamesAreExact) {
  EXPECT_TRUE(system::ask(system_, "accessibility"));
  EXPECT_TRUE(system::ask(system_, "inputMonitoring"));
  EXPECT_TRUE(system::ask(system_, "screenRecording"));
  EXPECT_EQ(system_.requested.size(), 3u);
  EXPECT_EQ(system_.opened_urls.size(), 3u);
  EXPECT_EQ(system::ask(system_, "Accessibility"),
            std::unexpected(std::string("There is no permission called Accessibility.")));
  EXPECT_EQ(system_.requested.size(), 3u);
}

TEST_F(LoginItem, APermissionTheSystemWouldNotTurnOnSaysWhy) {
  system_.turn_on_refusal = "the desktop kept it off";
  EXPECT_EQ(system::ask(system_, "accessibility"),
            std::unexpected(std::string("Couldn't turn that on: the desktop kept it off")));
  EXPECT_EQ(system_.opened_urls.size(), 1u) << "its settings open all the same";
}

}  // namespace
}  // namespace quorvane_lib::startup

namespace quorvane_lib::startup {
namespace {

using Answer = std::expected<std::optional<bool>, std::string>;

// The real autostart entry in a private config folder.
TEST_F(LoginItem, TheAutostartEntryIsWrittenOnceAndFollowsTheSwitch) {
  tracker_core::testing::TempFolder config;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const auto entry = config.path() / "autostart" / "com.quorvane.desktop.desktop";
  {
    tracker_macos::linux_system::LinuxSystem linux_system;
    set_up(linux_system, app());
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(opens(linux_system));
    std::filesystem::remove(entry);
    set_up(linux_system, app());
    EXPECT_FALSE(std::filesystem::exists(entry)) << "first run only";

    EXPECT_EQ(set(linux_system, app(), true), Answer(std::optional<bool>(true)));
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(set(linux_system, app(), false), Answer(std::optional<bool>(false)));
    EXPECT_FALSE(std::filesystem::exists(entry));
  }
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace quorvane_lib::startup
