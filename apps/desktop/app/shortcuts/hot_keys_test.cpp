// Which way the hot keys go on each kind of session: a private X server, a
// session bus of the test's own, and a stand-in of the desktop portal.

#include "apps/desktop/app/shortcuts/hot_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <type_traits>
#include <set>
#include <vector>
#include <string>

#include "apps/desktop/app/shortcuts/testing/fake_portal.h"
#include "apps/desktop/app/shortcuts/x_hot_keys.h"
#include "apps/desktop/app/testing/main_loop.h"
#include "tracker-core/testing/child.h"
#include "tracker-core/testing/logger_reset.h"
#include "tracker-macos/system/linux/dbus.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace quorvane_lib::shortcuts {
namespace {

using tracker_macos::linux_system::testing::BusServices;
using tracker_macos::linux_system::testing::SessionBus;
using tracker_macos::linux_system::testing::XSession;

// An X server and a session bus with nothing on it, for a portal of the
// test's own.
class HotKeysChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::available()) GTEST_SKIP() << "Xvfb and openbox are not installed";
    if (!tracker_core::testing::installed("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    tracker_core::log::set_stdout(false);
    x.emplace();
    ASSERT_TRUE(x->ready());
    bus.emplace("/dev/null", BusServices::just({}));
    ASSERT_FALSE(bus->address().empty());
    auto made = tracker_macos::linux_system::dbus::session_bus();
    ASSERT_TRUE(made) << made.error();
    connection.emplace(std::move(*made));
  }

  tracker_core::testing::LoggerReset quiet;
  std::optional<XSession> x;
  std::optional<SessionBus> bus;
  std::optional<std::remove_cvref_t<decltype(*tracker_macos::linux_system::dbus::session_bus())>> connection;
};

TEST_F(HotKeysChoice, EachSessionGetsTheWayItHas) {
  // No X server listens there.
  const std::string no_x = ":65000";

  struct Case {
    const char* name;
    OnWayland wayland;
    std::optional<bool> portal_offers;  // none: no portal
    bool x_server;
    HotKeyReach reach;
  };
  const Case cases[] = {
      {"an X session, even with a portal", OnWayland::No, true, true, HotKeyReach::Everywhere},
      {"Wayland whose portal offers global shortcuts", OnWayland::Yes, true, true, HotKeyReach::Desktop},
      {"Wayland whose portal has none, with XWayland", OnWayland::Yes, false, true, HotKeyReach::XWindowsOnly},
      {"Wayland with no portal, with XWayland", OnWayland::Yes, std::nullopt, true, HotKeyReach::XWindowsOnly},
      {"Wayland with neither", OnWayland::Yes, std::nullopt, false, HotKeyReach::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::FakePortal> portal;
    if (c.portal_offers) {
      portal.emplace(bus->address(), testing::FakePortal::Options{.offers_shortcuts = *c.portal_offers});
      ASSERT_TRUE(portal->ready());
    }
    const ChosenHotKeys chosen =
        choose(c.wayland, connection->get(), c.x_server ? x->display().c_str() : no_x.c_str(), {});
    EXPECT_EQ(chosen.reach, c.reach);
    EXPECT_EQ(chosen.keys != nullptr, c.reach != HotKeyReach::None);
  }
}

// The portal holds the keys only once it bound them; otherwise X grabs take
// them all, and the status is told which holds.
TEST_F(HotKeysChoice, XGrabsTakeTheKeysTheDesktopDoesNotBind) {
  const std::string no_x = ":65000";
  const std::vector<std::string> keys{"Ctrl+Alt+S", "Ctrl+Alt+B"};

  enum class Holds { Portal, XGrabs, Nothing };
  struct Case {
    const char* name;
    std::uint32_t bind_answer;       // FakePortal::answer_binds
    std::set<std::string> unbound;   // FakePortal::leave_unbound
    bool x_server;
    Holds holds;
  };
  const Case cases[] = {
      {"the desktop binds them", 0, {}, true, Holds::Portal},
      {"the person says no", 1, {}, true, Holds::XGrabs},
      {"the desktop refuses", 2, {}, true, Holds::XGrabs},
      {"the desktop never answers", testing::FakePortal::NO_ANSWER, {}, true, Holds::XGrabs},
      {"the desktop binds only some", 0, {"Ctrl+Alt+B"}, true, Holds::XGrabs},
      {"the desktop refuses and there is no X server", 2, {}, false, Holds::Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakePortal portal(bus->address());
    ASSERT_TRUE(portal.ready());
    portal.answer_binds(c.bind_answer);
    portal.leave_unbound(c.unbound);
    std::vector<std::pair<HotKeyReach, std::string>> moves;
    std::vector<std::string> refused;
    std::string refused_why;
    ChosenHotKeys chosen = choose(
        OnWayland::Yes, connection->get(), c.x_server ? x->display().c_str() : no_x.c_str(),
        [&](std::vector<std::string> lost, std::string why) {
          refused.insert(refused.end(), lost.begin(), lost.end());
          refused_why = why;
        },
        [&](HotKeyReach reach, std::string why) { moves.emplace_back(reach, why); }, std::chrono::milliseconds(300));
    ASSERT_EQ(chosen.reach, HotKeyReach::Desktop) << "asked of the portal first";
    int presses = 0;
    for (const std::string& key : keys) ASSERT_TRUE(chosen.keys->grab(key, [&](const UserAct&) { ++presses; }));

    if (c.holds == Holds::Portal) {
      ASSERT_TRUE(quorvane_lib::testing::spin_until([&] { return portal.press("Ctrl+Alt+S"); }));
      ASSERT_TRUE(quorvane_lib::testing::spin_until([&] { return presses == 1; }));
      // A key asked for again (a new handler) is not bound anew, so no
      // answer is waited for. Past the time a silent desktop is given, the
      // bound keys stay.
      ASSERT_TRUE(chosen.keys->grab("Ctrl+Alt+S", [&](const UserAct&) { presses += 10; }));
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
      quorvane_lib::testing::spin_until([&] { return std::chrono::steady_clock::now() >= until; });
      EXPECT_TRUE(moves.empty());
      EXPECT_TRUE(refused.empty());
      EXPECT_TRUE(chosen.keys->grabbed("Ctrl+Alt+B"));
      continue;
    }
    ASSERT_TRUE(quorvane_lib::testing::spin_until([&] { return !moves.empty(); }));
    ASSERT_EQ(moves.size(), 1u);
    if (c.holds == Holds::XGrabs) {
      EXPECT_EQ(moves[0].first, HotKeyReach::XWindowsOnly) << moves[0].second;
      EXPECT_TRUE(refused.empty()) << "the switch stays on: " << refused_why;
      for (const std::string& key : keys) {
        EXPECT_TRUE(chosen.keys->grabbed(key)) << key;
        // The X server holds them: another client can't have them.
        auto other = XHotKeys::open(x->display().c_str());
        ASSERT_TRUE(other) << other.error();
        EXPECT_EQ((*other)->grab(key, [](const UserAct&) {}), std::unexpected(std::string(KEY_TAKEN))) << key;
      }
      EXPECT_TRUE(quorvane_lib::testing::spin_until([&] { return portal.sessions().empty(); }))
          << "the portal's sessions were ended";
    } else {
      EXPECT_EQ(moves[0].first, HotKeyReach::None);
      EXPECT_NE(moves[0].second.find("no X server"), std::string::npos) << moves[0].second;
      EXPECT_EQ(refused, keys);
      EXPECT_NE(refused_why.find("it refused"), std::string::npos) << refused_why;
      EXPECT_FALSE(chosen.keys->grabbed("Ctrl+Alt+S"));
      EXPECT_EQ(chosen.keys->grab("Ctrl+Alt+S", [](const UserAct&) {}), std::unexpected(std::string(NO_GLOBAL_KEYS)));
    }
  }
}

}  // namespace
}  // namespace quorvane_lib::shortcuts
