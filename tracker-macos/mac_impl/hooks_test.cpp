#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tracker-core/log.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/permissions.h"
#include "tracker-macos/mac_impl/screen.h"
#include "tracker-macos/mac_impl/startup.h"
#include "tracker-macos/mac_impl/window.h"
#include "tracker-macos/system/testing/fake_system.h"

namespace tracker_macos::mac_impl {
namespace {

using fake::FakeMacSystem;

// The log lines written while the action runs.
template <typename F>
std::string logged(F action) {
  tracker_core::testing::TempFolder folder;
  tracker_core::log::set_stdout(false);
  EXPECT_TRUE(tracker_core::log::open_file(folder.file("hooks.log")));
  action();
  tracker_core::log::close_file();
  tracker_core::log::set_stdout(true);
  std::ifstream in(folder.file("hooks.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PowerOffTest, TheFirstHandlerRunsAndTheFlagIsSet) {
  FakeMacSystem sys;
  screen::SystemHooks hooks;
  int first = 0;
  int second = 0;
  SessionEnding told = SessionEnding::Unknown;
  hooks.on_session_end(sys, [&first, &told](SessionEnding why) {
    ++first;
    told = why;
  });
  const auto log = logged([&] { hooks.on_session_end(sys, [&second](SessionEnding) { ++second; }); });
  EXPECT_NE(log.find("[tracker_macos::mac_impl::screen][WARN] The shut down handler was already set"),
            std::string::npos)
      << log;
  EXPECT_FALSE(hooks.shutting_down());
  sys.announce_power_off();
  EXPECT_TRUE(hooks.shutting_down());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(told, SessionEnding::PowerOff);
}

// Told to end without the notice, the handler learns why as the system
// says it, and the rest goes as at power-off.
TEST(PowerOffTest, ASessionEndWithoutNoticeIsHandledAsPowerOffWithTheSystemsWhy) {
  for (const SessionEnding said :
       {SessionEnding::PowerOff, SessionEnding::LogOut, SessionEnding::Neither, SessionEnding::Unknown}) {
    FakeMacSystem sys;
    sys.ending = said;
    screen::SystemHooks hooks;
    std::vector<SessionEnding> told;
    hooks.on_session_end(sys, [&told](SessionEnding why) { told.push_back(why); });
    hooks.on_quit_request(sys, [] { return false; });
    ASSERT_FALSE(hooks.should_terminate());
    hooks.session_ends();
    EXPECT_TRUE(hooks.shutting_down());
    EXPECT_EQ(told, std::vector<SessionEnding>{said});
    EXPECT_TRUE(hooks.should_terminate()) << "a quit request now ends the program at once";
  }
}

TEST(QuitRequestTest, AnswersByPowerOffAndTheHandler) {
  struct Case {
    bool handler;
    bool handler_answer;
    bool powering_off;
    bool terminate;
  } cases[] = {
      {false, false, false, true},  // nobody to ask
      {true, true, false, true},
      {true, false, false, false},  // the shell ends the work itself and cancels
      {true, false, true, true},    // powering off: at once, even with work open
  };
  for (const Case& c : cases) {
    FakeMacSystem sys;
    screen::SystemHooks hooks;
    int asked = 0;
    hooks.on_session_end(sys, [](SessionEnding) {});
    if (c.handler) {
      hooks.on_quit_request(sys, [&asked, &c] {
        ++asked;
        return c.handler_answer;
      });
    }
    if (c.powering_off) sys.announce_power_off();
    EXPECT_EQ(hooks.should_terminate(), c.terminate) << c.handler << c.handler_answer << c.powering_off;
    if (c.handler) {
      EXPECT_EQ(sys.ask_to_quit(), c.terminate);
    }
    EXPECT_EQ(asked, c.handler && !c.powering_off ? 2 : 0);
  }
}

TEST(QuitRequestTest, WarnsWhenTheAnswerCannotBeInstalled) {
  struct Case {
    bool main_thread;
    QuitHook hook;
    const char* warning;
  } cases[] = {
      {false, QuitHook::Installed, "Quit requests can only be set up on the main thread"},
      {true, QuitHook::NoDelegate, "Quit requests can't be answered: the app has no delegate yet"},
      {true, QuitHook::AlreadyAnswered, "The app's delegate already answers quit requests"},
      {true, QuitHook::Refused, "Quit requests can't be answered\n"},
      {true, QuitHook::Installed, nullptr},
  };
  for (const Case& c : cases) {
    FakeMacSystem sys;
    sys.main_thread = c.main_thread;
    sys.quit_hook = c.hook;
    screen::SystemHooks hooks;
    const auto log = logged([&] { hooks.on_quit_request(sys, [] { return false; }); });
    if (c.warning) {
      EXPECT_NE(log.find(std::string("[tracker_macos::mac_impl::screen][WARN] ") + c.warning), std::string::npos)
          << log;
    } else {
      EXPECT_EQ(log, "");
    }
    const auto journal = sys.journal();
    EXPECT_EQ(std::ranges::count(journal, "answer_quit_requests"), c.main_thread ? 1 : 0);
    // Off the main thread nothing is stored: the application quits when asked.
    EXPECT_EQ(hooks.should_terminate(), !c.main_thread);
  }
}

TEST(QuitRequestTest, ASecondHandlerIsDropped) {
  FakeMacSystem sys;
  screen::SystemHooks hooks;
  hooks.on_quit_request(sys, [] { return false; });
  hooks.on_quit_request(sys, [] { return true; });
  EXPECT_FALSE(hooks.should_terminate());
  EXPECT_EQ(std::ranges::count(sys.journal(), "answer_quit_requests"), 1);
}

TEST(WindowTest, NullWindowsAreLeftAlone) {
  FakeMacSystem sys;
  int a = 0;
  window::hide_window(sys, nullptr);
  window::bring_forward_quietly(sys, nullptr);
  EXPECT_TRUE(sys.journal().empty());
  window::hide_window(sys, &a);
  window::bring_forward_quietly(sys, &a);
  EXPECT_EQ(sys.hidden_windows, std::vector<NativeWindow>{&a});
  EXPECT_EQ(sys.raised_windows, std::vector<NativeWindow>{&a});

  sys.front = 42;
  EXPECT_EQ(window::front_app(sys), 42);
  window::activate_app(sys, 42);
  EXPECT_EQ(sys.activated, std::vector<Pid>{42});
}

TEST(PermissionsTest, AskingRequestsOnceTurnsOnThenOpensThePane) {
  struct Case {
    Permission permission;
    const char* url;
  } cases[] = {
      {Permission::InputMonitoring, "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"},
      {Permission::Accessibility, "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
      {Permission::ScreenRecording, "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
  };
  for (const Case& c : cases) {
    FakeMacSystem sys;
    sys.allowed[c.permission] = false;
    EXPECT_TRUE(permissions::ask(sys, c.permission));
    EXPECT_EQ(sys.requested, std::vector<Permission>{c.permission});
    EXPECT_EQ(sys.turned_on, std::vector<Permission>{c.permission});
    EXPECT_EQ(sys.journal().size(), 3u);
    EXPECT_EQ(sys.journal().back(), "open_url");
    EXPECT_EQ(sys.opened_urls, std::vector<std::string>{c.url});

    sys.requested.clear();
    permissions::open_settings(sys, c.permission);
    EXPECT_TRUE(sys.requested.empty());
    EXPECT_EQ(sys.opened_urls.size(), 2u);

    sys.allowed[c.permission] = false;
    EXPECT_FALSE(permissions::allowed(sys, c.permission));
    sys.allowed[c.permission] = true;
    EXPECT_TRUE(permissions::allowed(sys, c.permission));
  }
}

TEST(StartupTest, TheCommandIsTheEnclosingBundle) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Applications/Quorvane.app/Contents/MacOS/quorvane", "/Applications/Quorvane.app"},
      {"/Users/ann/Apps/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/x",
       "/Users/ann/Apps/Outer.app/Contents/Helpers/Inner.app"},
      {"/usr/local/bin/quorvane", "/usr/local/bin/quorvane"},
      {"/opt/.app/bin/quorvane", "/opt/.app/bin/quorvane"},       // a dot name has no extension
      {"/opt/x.App/bin/quorvane", "/opt/x.App/bin/quorvane"},     // exactly "app"
      {"/opt/x.apps/bin/quorvane", "/opt/x.apps/bin/quorvane"},
      {"/Applications/Quorvane.app", "/Applications/Quorvane.app"},
  };
  for (const auto& [exe, command] : cases) EXPECT_EQ(startup::startup_command(exe), command) << exe;
}

TEST(StartupTest, TheEntryFollowsTheStatus) {
  using S = LoginItemStatus;
  struct Case {
    S status;
    std::optional<std::string> command;
    bool needs_approval;
  } cases[] = {
      {S::NotRegistered, std::nullopt, false},
      {S::Enabled, "/Applications/Quorvane.app", false},
      {S::RequiresApproval, "/Applications/Quorvane.app", true},
      {S::NotFound, std::nullopt, false},
  };
  for (const Case& c : cases) {
    FakeMacSystem sys;
    sys.login_status = c.status;
    EXPECT_EQ(startup::startup_entry(sys), (startup::StartupEntry{c.command, c.needs_approval}));
  }
  FakeMacSystem sys;
  sys.login_status = S::Enabled;
  sys.executable.reset();
  EXPECT_EQ(startup::startup_entry(sys), startup::StartupEntry{});
}

TEST(StartupTest, RegisteringRemovingAndApprovingByStatus) {
  using S = LoginItemStatus;
  struct Case {
    S status;
    int registrations;  // after set_startup_command
    int removals;       // after remove_startup
    int settings;       // after approve_startup
  } cases[] = {
      {S::NotRegistered, 1, 0, 0},
      {S::Enabled, 0, 1, 0},
      {S::RequiresApproval, 0, 1, 1},
      {S::NotFound, 1, 1, 0},
  };
  for (const Case& c : cases) {
    FakeMacSystem a;
    a.login_status = c.status;
    EXPECT_EQ(startup::set_startup_command(a, "ignored"), std::nullopt);
    EXPECT_EQ(a.login_registrations, c.registrations);

    FakeMacSystem b;
    b.login_status = c.status;
    EXPECT_EQ(startup::remove_startup(b), std::nullopt);
    EXPECT_EQ(b.login_removals, c.removals);
    if (c.removals == 0) {
      EXPECT_EQ(std::ranges::count(b.journal(), "unregister_login_item"), 0);
    }

    FakeMacSystem d;
    d.login_status = c.status;
    startup::approve_startup(d);
    EXPECT_EQ(d.login_settings_opened, c.settings);
  }
}

TEST(StartupTest, FailuresGiveTheSystemsDescription) {
  FakeMacSystem sys;
  sys.login_error = "Operation not permitted";
  EXPECT_EQ(startup::set_startup_command(sys, ""), "Operation not permitted");
  EXPECT_EQ(sys.login_status, LoginItemStatus::NotRegistered);
  sys.login_status = LoginItemStatus::Enabled;
  sys.login_error = "Not allowed";
  EXPECT_EQ(startup::remove_startup(sys), "Not allowed");
}

}  // namespace
}  // namespace tracker_macos::mac_impl
