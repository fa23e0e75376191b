// The hot keys as a desktop portal's global shortcuts, against a stand-in of
// the portal on a session bus of the test's own that starts nothing.

#include "apps/desktop/app/shortcuts/portal_hot_keys.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/app/commands/commands.h"
#include "apps/desktop/app/quick_note/quick_note.h"
#include "apps/desktop/app/shortcuts/shortcuts.h"
#include "apps/desktop/app/shortcuts/testing/fake_portal.h"
#include "apps/desktop/app/shortcuts/testing/keys_shell.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/command_context.h"
#include "apps/desktop/app/testing/main_loop.h"
#include "tracker-core/testing/child.h"
#include "tracker-macos/system/linux/dbus.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"

namespace quorvane_lib::shortcuts {
namespace {

using quorvane_lib::testing::spin_until;
using testing::FakePortal;
using Shortcut = FakePortal::Shortcut;
using tracker_macos::linux_system::testing::BusServices;
using tracker_macos::linux_system::testing::SessionBus;

const std::vector<Shortcut> WORK_KEYS{
    {"Ctrl+Alt+S", "Start Work / End Work", "CTRL+ALT+s"},
    {"Ctrl+Alt+B", "Take a Break / Back to Work", "CTRL+ALT+b"},
    {"Ctrl+Alt+M", "Start Meeting", "CTRL+ALT+m"},
    {"Ctrl+Alt+W", "Show or hide Quorvane's window", "CTRL+ALT+w"},
};

std::vector<std::string> ids(const std::vector<Shortcut>& shortcuts) {
  std::vector<std::string> out;
  for (const Shortcut& s : shortcuts) out.push_back(s.id);
  return out;
}

std::vector<std::vector<std::string>> bound(const FakePortal& portal) {
  std::vector<std::vector<std::string>> out;
  for (const auto& session : portal.sessions()) out.push_back(ids(session));
  return out;
}

struct PortalHotKeysTest : quorvane_lib::testing::AppFixture {
  void SetUp() override {
    if (!tracker_core::testing::installed("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_.emplace(log_.file("bus.log"), BusServices::just({}));
    ASSERT_FALSE(bus_->address().empty()) << "the session bus did not start";
    load();
  }

  void TearDown() override {
    shell_.reset();
    keys_.reset();
    portal_.reset();
  }

  // A portal of the desktop's, and the program's keys asking it; refusals
  // go where the program sends them.
  void start(FakePortal::Options options = {}) {
    shell_.reset();
    keys_.reset();
    portal_.reset();  // the name is the new one's
    portal_ = std::make_unique<FakePortal>(bus_->address(), options);
    ASSERT_TRUE(portal_->ready());
    auto connection = tracker_macos::linux_system::dbus::session_bus();
    ASSERT_TRUE(connection) << connection.error();
    auto keys = PortalHotKeys::open(connection->get(), [this](std::vector<std::string> keys, std::string why) {
      refused(*shell_, reach_.note, app(), keys, why);
    });
    ASSERT_TRUE(keys) << keys.error();
    keys_ = std::move(*keys);
    shell_ = std::make_unique<testing::KeysShell>(*keys_);
  }

  std::string command(std::string_view name, std::string_view args) {
    std::string answer;
    EXPECT_TRUE(
        commands::handle(reach_.context(*shell_, app_), name, args, [&](std::string a) { answer = std::move(a); }));
    return answer;
  }

  // What the person was told.
  std::vector<std::string> reported() const {
    std::vector<std::string> out;
    for (const std::string& e : shell_->events) {
      if (e.starts_with("action-error ")) out.push_back(e.substr(13));
    }
    return out;
  }

  bool bound_as(const std::vector<std::vector<std::string>>& sessions) {
    return spin_until([&] { return bound(*portal_) == sessions; });
  }

  tracker_core::testing::TempFolder log_;
  std::optional<SessionBus> bus_;
  std::unique_ptr<FakePortal> portal_;
  std::unique_ptr<PortalHotKeys> keys_;
  std::unique_ptr<testing::KeysShell> shell_;
  // What the commands and the keys reach; the keys outlive each command.
  quorvane_lib::testing::CommandReach reach_;
};

TEST(PortalHotKeysOpen, OnlyAPortalThatOffersGlobalShortcutsIsTaken) {
  if (!tracker_core::testing::installed("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  SessionBus bus("/dev/null", BusServices::just({}));
  ASSERT_FALSE(bus.address().empty());
  auto connection = tracker_macos::linux_system::dbus::session_bus();
  ASSERT_TRUE(connection) << connection.error();
  struct Case {
    const char* name;
    std::optional<FakePortal::Options> portal;
  };
  const Case cases[] = {
      {"no portal", std::nullopt},
      {"a portal from before global shortcuts", FakePortal::Options{.offers_shortcuts = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakePortal> portal;
    if (c.portal) portal.emplace(bus.address(), *c.portal);
    auto keys = PortalHotKeys::open(connection->get(), {});
    ASSERT_FALSE(keys);
    EXPECT_TRUE(keys.error().starts_with("the desktop portal offers no global shortcuts: ")) << keys.error();
  }
  EXPECT_FALSE(PortalHotKeys::open(nullptr, {}));
}

TEST(PortalHotKeysTrigger, KeysAreWrittenAsTheDesktopsTriggersAre) {
  EXPECT_EQ(PortalHotKeys::trigger("Ctrl+Alt+S"), "CTRL+ALT+s");
  EXPECT_EQ(PortalHotKeys::trigger("control+option+shift+super+7"), "CTRL+ALT+SHIFT+LOGO+7");
  EXPECT_FALSE(PortalHotKeys::trigger("Ctrl+Alt+F12"));
  EXPECT_FALSE(PortalHotKeys::trigger("Hyper+W"));
}

TEST_F(PortalHotKeysTest, EachSwitchsKeysAreBoundTogetherAndTheirPressesAct) {
  start();
  EXPECT_EQ(command("set_shortcuts", R"({"on":true})"), R"({"ok":null})");
  EXPECT_TRUE(app().plans.shortcuts.load());
  ASSERT_TRUE(bound_as({ids(WORK_KEYS)}));
  EXPECT_EQ(portal_->sessions().front(), WORK_KEYS) << "what each does, and the keys asked for";

  ASSERT_TRUE(portal_->press("Ctrl+Alt+W"));
  EXPECT_TRUE(spin_until([&] { return shell_->shown == 1; })) << "the window key shows the window";

  ASSERT_TRUE(quick_note::set_key(*shell_, reach_.note, app(), true));
  ASSERT_TRUE(bound_as({ids(WORK_KEYS), {"Ctrl+Alt+N"}})) << "the note key in a session of its own";
  EXPECT_EQ(portal_->sessions().back().front().description, "Write a quick note");

  ASSERT_TRUE(quick_note::set_key(*shell_, reach_.note, app(), false));
  ASSERT_TRUE(bound_as({ids(WORK_KEYS)})) << "its session ends; the work keys' stays";
  EXPECT_FALSE(portal_->press("Ctrl+Alt+N"));
  EXPECT_EQ(portal_->binds(), 2);

  EXPECT_EQ(command("set_shortcuts", R"({"on":false})"), R"({"ok":null})");
  EXPECT_TRUE(bound_as({}));
  EXPECT_TRUE(reported().empty()) << "nothing was refused";
}

TEST_F(PortalHotKeysTest, GivingUpOneKeyOfASessionBindsTheOthersAgain) {
  start();
  int starts = 0;
  for (const Shortcut& key : WORK_KEYS) ASSERT_TRUE(keys_->grab(key.id, [&](const UserAct&) { ++starts; }));
  ASSERT_TRUE(bound_as({ids(WORK_KEYS)}));
  ASSERT_TRUE(keys_->ungrab("Ctrl+Alt+M"));
  ASSERT_TRUE(bound_as({{"Ctrl+Alt+S", "Ctrl+Alt+B", "Ctrl+Alt+W"}}));
  EXPECT_EQ(portal_->binds(), 2);
  EXPECT_FALSE(keys_->grabbed("Ctrl+Alt+M"));
  ASSERT_TRUE(portal_->press("Ctrl+Alt+S"));
  EXPECT_TRUE(spin_until([&] { return starts == 1; }));
}

// The token lets the window the press shows take the keyboard on a desktop
// that keeps it from windows that come unasked.
TEST_F(PortalHotKeysTest, APressBringsTheActivationTokenTheDesktopHandsOver) {
  start();
  std::vector<UserAct> presses;
  ASSERT_TRUE(keys_->grab("Ctrl+Alt+W", [&](const UserAct& press) { presses.push_back(press); }));
  ASSERT_TRUE(bound_as({{"Ctrl+Alt+W"}}));
  ASSERT_TRUE(portal_->press("Ctrl+Alt+W", "token-of-the-press"));
  ASSERT_TRUE(portal_->press("Ctrl+Alt+W"));
  ASSERT_TRUE(spin_until([&] { return presses.size() == 2; }));
  EXPECT_EQ(presses[0], (UserAct{.x_time = 0, .activation_token = "token-of-the-press"}));
  EXPECT_EQ(presses[1], UserAct{}) << "a desktop that hands over none";
}

TEST_F(PortalHotKeysTest, KeysTheDesktopRefusesLaterSwitchTheirSwitchOffAndSayWhy) {
  struct Case {
    const char* name;
    std::function<void(FakePortal&)> desktop_before;  // before the keys are asked for
    std::function<void(FakePortal&)> desktop_after;   // once they are bound
    const char* said;
  };
  const Case cases[] = {
      {"the desktop binds fewer keys", [](FakePortal& p) { p.leave_unbound({"Ctrl+Alt+M"}); }, nullptr,
       "Your desktop didn't give Quorvane Ctrl+Alt+M (it didn't bind them), so its switch is off now."},
      {"the person says no", [](FakePortal& p) { p.answer_binds(1); }, nullptr,
       "Your desktop didn't give Quorvane Ctrl+Alt+S and Ctrl+Alt+B and Ctrl+Alt+M and Ctrl+Alt+W (you said no)"},
      {"the desktop ends the session", nullptr, [](FakePortal& p) { p.end_sessions(); },
       "Your desktop didn't give Quorvane Ctrl+Alt+S and Ctrl+Alt+B and Ctrl+Alt+M and Ctrl+Alt+W (it ended them)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load();
    start();
    if (c.desktop_before) c.desktop_before(*portal_);
    EXPECT_EQ(command("set_shortcuts", R"({"on":true})"), R"({"ok":null})") << "the desktop answers later";
    if (c.desktop_after) {
      ASSERT_TRUE(bound_as({ids(WORK_KEYS)}));
      c.desktop_after(*portal_);
    }
    ASSERT_TRUE(spin_until([&] { return !reported().empty(); }));
    EXPECT_NE(reported().front().find(c.said), std::string::npos) << reported().front();
    EXPECT_FALSE(app().plans.shortcuts.load());
    EXPECT_EQ(meta_text(store::meta_key::shortcuts), "false");
    for (const Shortcut& key : WORK_KEYS) EXPECT_FALSE(keys_->grabbed(key.id)) << key.id;
    EXPECT_TRUE(bound_as({})) << "the keys it did bind are given back";
  }
}

}  // namespace
}  // namespace quorvane_lib::shortcuts
