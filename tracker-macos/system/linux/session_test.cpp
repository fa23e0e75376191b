// Why the session ends, as logind says it, against a stand-in for logind on
// a bus of the test's own that stands for the system bus.

#include "tracker-macos/system/linux/session.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/bus_double.h"

namespace tracker_macos::linux_system::session {
namespace {

using testing::BusDouble;

constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/_1";

// logind's manager and this process's session, as far as the question needs.
std::unique_ptr<BusDouble> logind(bool preparing_for_shutdown, const char* state) {
  auto double_ = std::make_unique<BusDouble>();
  if (!double_->ready() || !double_->own("org.freedesktop.login1")) return nullptr;
  const bool served =
      double_->serve("/org/freedesktop/login1",
                     R"(<node><interface name="org.freedesktop.login1.Manager">
                          <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
                          <property name="PreparingForShutdown" type="b" access="read"/>
                        </interface></node>)",
                     [](const BusDouble::Call&) { return BusDouble::value(g_variant_new("(o)", SESSION_PATH)); },
                     {{"PreparingForShutdown", g_variant_new_boolean(preparing_for_shutdown)}}) &&
      double_->serve(SESSION_PATH,
                     R"(<node><interface name="org.freedesktop.login1.Session">
                          <property name="State" type="s" access="read"/>
                        </interface></node>)",
                     [](const BusDouble::Call&) { return BusDouble::failure("org.freedesktop.DBus.Error.Failed", "no"); },
                     {{"State", g_variant_new_string(state)}});
  return served ? std::move(double_) : nullptr;
}

TEST(SessionEnding, IsWhatLogindSaysAndUnknownWithoutIt) {
  if (!testing::A11ySession::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  tracker_core::testing::TempFolder home(tracker_core::testing::TempFolder::Where::ShortForSockets);
  testing::SessionBus bus(home.file("bus.log"), testing::BusServices::just({}));
  ASSERT_FALSE(bus.address().empty());
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);

  struct Case {
    const char* what;
    std::optional<bool> preparing;  // none: no logind on the bus
    const char* state;
    SessionEnding ending;
  } cases[] = {
      {"powering off", true, "active", SessionEnding::PowerOff},
      {"powering off while the session closes", true, "closing", SessionEnding::PowerOff},
      {"a logout", false, "closing", SessionEnding::LogOut},
      {"a plain signal", false, "active", SessionEnding::Neither},
      {"a plain signal to a session in the background", false, "online", SessionEnding::Neither},
      {"no logind", std::nullopt, "", SessionEnding::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto stand_in = c.preparing ? logind(*c.preparing, c.state) : nullptr;
    if (c.preparing) {
      ASSERT_TRUE(stand_in) << "the stand-in for logind didn't come up";
    }
    Logind logind_here;
    EXPECT_EQ(logind_here.ending(), c.ending);
  }
}

}  // namespace
}  // namespace tracker_macos::linux_system::session
