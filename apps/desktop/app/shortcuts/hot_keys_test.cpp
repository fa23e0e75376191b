// Which way the hot keys go on each kind of session: a private X server, a
// session bus of the test's own, and a stand-in of the desktop portal.

#include "apps/desktop/app/shortcuts/hot_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "apps/desktop/app/shortcuts/testing/fake_portal.h"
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

TEST(HotKeysChoice, EachSessionGetsTheWayItHas) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb and openbox are not installed";
  if (!tracker_core::testing::installed("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  tracker_core::testing::LoggerReset quiet;
  tracker_core::log::set_stdout(false);
  XSession x;
  ASSERT_TRUE(x.ready());
  SessionBus bus("/dev/null", BusServices::just({}));
  ASSERT_FALSE(bus.address().empty());
  auto connection = tracker_macos::linux_system::dbus::session_bus();
  ASSERT_TRUE(connection) << connection.error();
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
      portal.emplace(bus.address(), testing::FakePortal::Options{.offers_shortcuts = *c.portal_offers});
      ASSERT_TRUE(portal->ready());
    }
    const ChosenHotKeys chosen =
        choose(c.wayland, connection->get(), c.x_server ? x.display().c_str() : no_x.c_str(), {});
    EXPECT_EQ(chosen.reach, c.reach);
    EXPECT_EQ(chosen.keys != nullptr, c.reach != HotKeyReach::None);
  }
}

}  // namespace
}  // namespace quorvane_lib::shortcuts
