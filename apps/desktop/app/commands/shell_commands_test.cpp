#include "apps/desktop/app/commands/shell_commands.h"

#include <gtest/gtest.h>

#include "apps/desktop/app/commands/commands.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/command_context.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "tracker-macos/system/testing/fake_system.h"

namespace quorvane_lib::commands {
namespace {

struct ShellCommands : quorvane_lib::testing::AppFixture {
  void SetUp() override { load(); }
  std::string call(std::string_view name, std::string_view args,
                   tracker_macos::MacSystem* system = nullptr) {
    std::string answer;
    Context c = reach_.context(shell_, app_);
    c.system = system;
    EXPECT_TRUE(handle(c, name, args, [&](std::string a) { answer = std::move(a); }));
    return answer;
  }
  std::string on_platform(std::string_view name, std::string_view args) { return call(name, args, &system_); }
  std::string published_shortcuts() {
    auto status = *shell_.tray_status();
    const auto at = status.find("\"shortcuts\":");
    return status.substr(at + 12, status.find(',', at) - at - 12);
  }
  quorvane_lib::testing::RecordingShell shell_;
  quorvane_lib::testing::CommandReach reach_;
  tracker_macos::fake::FakeMacSystem system_;
};

TEST_F(ShellCommands, ShortcutsThatCannotBeTakenAreSwitchedOffAndSaid) {
  shell_.take_key("Ctrl+Alt+M");
  EXPECT_EQ(call("set_shortcuts", R"({"on":true})"),
            R"({"error":{"message":"Another app already uses Ctrl+Alt+M.","code":null}})");
  for (auto key : {"Ctrl+Alt+S", "Ctrl+Alt+B", "Ctrl+Alt+W"}) EXPECT_FALSE(shell_.hot_key_registered(key)) << key;
  EXPECT_EQ(meta_text(store::meta_key::shortcuts), "false");
  EXPECT_EQ(published_shortcuts(), "false");
  EXPECT_FALSE(app().plans.shortcuts.load());
}

TEST_F(ShellCommands, ShortcutsOnAndOff) {
  EXPECT_EQ(call("set_shortcuts", R"({"on":true})"), R"({"ok":null})");
  EXPECT_EQ(published_shortcuts(), "true");
  EXPECT_EQ(meta_text(store::meta_key::shortcuts), "true");
  EXPECT_TRUE(shell_.hot_key_registered("Ctrl+Alt+W"));
  EXPECT_EQ(call("set_shortcuts", R"({"on":false})"), R"({"ok":null})");
  EXPECT_EQ(published_shortcuts(), "false");
  EXPECT_FALSE(shell_.hot_key_registered("Ctrl+Alt+W"));
}

TEST_F(ShellCommands, LoginItem) {
  EXPECT_EQ(on_platform("startup", "{}"), R"({"ok":false})");
  EXPECT_EQ(on_platform("set_startup", R"({"on":true})"), R"({"ok":true})");
  EXPECT_EQ(on_platform("startup", "{}"), R"({"ok":true})");
  system_.login_error = "denied";
  EXPECT_EQ(on_platform("set_startup", R"({"on":false})"),
            R"({"error":{"message":"Your desktop didn't accept the change. Please try again.","code":null}})");
}

TEST_F(ShellCommands, PermissionsAndTheMoreMenu) {
  // An ask publishes, so the page reads the permission as it is after it.
  EXPECT_EQ(on_platform("ask_permission", R"({"kind":"screenRecording"})"), R"({"ok":null})");
  EXPECT_EQ(shell_.count("emit status "), 1u);
  EXPECT_EQ(on_platform("ask_permission", R"({"kind":"camera"})"),
            R"({"error":"There is no permission called camera."})");
  EXPECT_EQ(system_.requested.size(), 1u);
  EXPECT_EQ(shell_.count("emit status "), 1u) << "nothing was asked";
  // One that couldn't be turned on says why, and the status still follows.
  system_.turn_on_refusal = "no accessibility bus";
  EXPECT_EQ(on_platform("ask_permission", R"({"kind":"accessibility"})"),
            R"({"error":"Couldn't turn that on: no accessibility bus"})");
  EXPECT_EQ(shell_.count("emit status "), 2u);

  EXPECT_EQ(call("open_more_menu", R"({"x":10,"y":20.5})"), R"({"ok":null})");
  EXPECT_EQ(shell_.count("pop_up_menu 10.000000,20.500000"), 1u);
  shell_.set_window_state(std::nullopt);
  EXPECT_EQ(call("open_more_menu", R"({"x":10,"y":20})"),
            R"({"error":{"message":"The window isn't open.","code":null}})");
}

// A context without a platform: nothing opens at login and nothing can be
// switched, but a name that is no permission is still called so.
TEST_F(ShellCommands, WithoutAPlatform) {
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string_view answer;
  };
  for (const Case& c : {
           Case{"startup", "{}", R"({"ok":false})"},
           Case{"set_startup", R"({"on":true})",
                R"({"error":{"message":"This isn't available in this version yet.","code":null}})"},
           Case{"ask_permission", R"({"kind":"accessibility"})", R"({"error":"This isn't available in this version yet."})"},
           Case{"ask_permission", R"({"kind":"camera"})", R"({"error":"There is no permission called camera."})"},
       }) {
    EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
  }
  EXPECT_EQ(system_.login_registrations, 0);
  EXPECT_TRUE(system_.requested.empty());
}

}  // namespace
}  // namespace quorvane_lib::commands
