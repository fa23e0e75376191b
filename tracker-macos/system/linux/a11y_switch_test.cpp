// The desktop's accessibility switch on the real accessibility service
// (at-spi2-core's bus launcher), started by a private session bus that can
// start nothing else, in a temporary home.

#include "tracker-core/testing/manual_clock.h"
#include "tracker-macos/system/linux/a11y_switch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tracker-core/testing/child.h"
#include "tracker-core/testing/logged.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/mac_impl/permissions.h"
#include "tracker-macos/mac_impl/sites.h"
#include "tracker-macos/system/linux/dbus.h"
#include "tracker-macos/system/linux/linux_system.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/bus_double.h"
#include "tracker-macos/system/linux/testing/x_session.h"

namespace tracker_macos::linux_system {
namespace {

using testing::A11ySession;
using testing::BusServices;

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class AccessibilitySwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!A11ySession::available()) GTEST_SKIP() << "dbus-daemon and the accessibility bus are not installed";
    testing::private_home(home.path());
    bus = std::make_unique<A11ySession>(home.file("services.log"), BusServices::just({"org.a11y.Bus"}));
    ASSERT_TRUE(bus->ready()) << "the session bus did not start";
  }

  // What another program of the session reads: whether the service runs,
  // and its switch.
  static bool service_runs() {
    auto session = dbus::session_bus();
    if (!session) return false;
    GVariant* reply = g_dbus_connection_call_sync(session->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
  }

  static std::string switch_as_others_read_it() {
    tracker_core::testing::Child gdbus({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                        "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Get",
                                        "org.a11y.Status", "IsEnabled"},
                                       {.collect = tracker_core::testing::Collect::Output});
    gdbus.wait_exit(tracker_core::testing::END_WAIT);
    return gdbus.output();
  }

  // The accessibility bus's socket goes in the runtime folder inside.
  tracker_core::testing::TempFolder home{tracker_core::testing::TempFolder::Where::ShortForSockets};
  std::unique_ptr<A11ySession> bus;
};

TEST_F(AccessibilitySwitch, ReadingStartsNothingAndThePersonsAskTurnsItOnForGood) {
  LinuxSystem sys;
  EXPECT_FALSE(sys.permission_allowed(Permission::Accessibility));
  EXPECT_FALSE(service_runs()) << "reading the switch must not start the service";

  const auto asked = mac_impl::permissions::ask(sys, Permission::Accessibility);
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_TRUE(sys.permission_allowed(Permission::Accessibility));
  EXPECT_TRUE(LinuxSystem().permission_allowed(Permission::Accessibility)) << "a reader of its own sees it too";
  EXPECT_EQ(switch_as_others_read_it(), "(<true>,)\n");
  EXPECT_TRUE(mac_impl::permissions::ask(sys, Permission::Accessibility)) << "turning it on again is no failure";
}

TEST_F(AccessibilitySwitch, WhileOffBrowsersGiveNoSiteAndOneWarningSaysWhy) {
  if (!testing::XSession::available()) GTEST_SKIP() << "Xvfb and openbox are not installed";
  testing::XSession x;
  ASSERT_TRUE(x.ready()) << "the X session did not start";
  const auto pid = bus->start({ADDRESS_BAR_WINDOW, "--id", "urlbar-input", "https://www.example.org/path"}, "ready");
  ASSERT_TRUE(pid) << "the window did not come up";
  LinuxSystem sys;
  // Its toolkit joins the accessibility bus whatever the switch says, as
  // GTK programs do; browsers don't.
  ASSERT_TRUE(tracker_core::testing::poll_until([&] { return mac_impl::ax::as_element(sys.ax_application(*pid)) != nullptr; },
                                                std::chrono::seconds(30), std::chrono::milliseconds(0)));
  mac_impl::Sites sites(sys);
  std::optional<std::string> first;
  std::optional<std::string> second;
  const std::string log = tracker_core::testing::logged([&] {
    first = sites.site(*pid);
    second = sites.site(*pid);
  });
  EXPECT_EQ(first, std::nullopt);
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(count(log, "Accessibility isn't allowed: no website names until the person allows it"), 1u) << log;
  EXPECT_EQ(switch_as_others_read_it(), "(<false>,)\n") << "nothing turns it on but the person";

  ASSERT_TRUE(mac_impl::permissions::ask(sys, Permission::Accessibility));
  EXPECT_EQ(sites.site(*pid), "example.org");
}

// Keeps a bus double's thread busy from its making to its end, so that no
// answer comes while it lives, however late a loaded machine runs the call.
class Busy {
 public:
  explicit Busy(testing::BusDouble& service) {
    auto begun = std::make_shared<std::promise<void>>();
    service.later([begun, ended = ended_] {
      begun->set_value();
      ended->get_future().wait();
    });
    begun->get_future().wait();
  }
  ~Busy() { ended_->set_value(); }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  std::shared_ptr<std::promise<void>> ended_ = std::make_shared<std::promise<void>>();
};

TEST(AccessibilitySwitchReading, AnAnswerThatIsLateOrNoYesOrNoIsUnknownNeverOff) {
  if (!A11ySession::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  tracker_core::testing::TempFolder home(tracker_core::testing::TempFolder::Where::ShortForSockets);
  testing::SessionBus bus(home.file("bus.log"), BusServices::just({}));
  ASSERT_FALSE(bus.address().empty());
  struct Case {
    const char* what;
    GVariant* value;  // the switch's; null: no service on the bus
    bool late;        // the service is busy for longer than the reading waits
    std::optional<bool> reading;
  } cases[] = {
      {"on", g_variant_new_boolean(TRUE), false, true},
      {"off", g_variant_new_boolean(FALSE), false, false},
      {"no service: nothing can be read from any program", nullptr, false, false},
      {"no yes or no", g_variant_new_string("yes"), false, std::nullopt},
      {"later than the reading waits", g_variant_new_boolean(FALSE), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<testing::BusDouble> service;
    std::optional<Busy> busy;
    if (c.value != nullptr) {
      service = std::make_unique<testing::BusDouble>();
      ASSERT_TRUE(service->ready() && service->own("org.a11y.Bus"));
      ASSERT_TRUE(service->serve("/org/a11y/bus",
                                 R"(<node><interface name="org.a11y.Status">
                                      <property name="IsEnabled" type="b" access="read"/>
                                    </interface></node>)",
                                 [](const testing::BusDouble::Call&) { return testing::BusDouble::value(nullptr); },
                                 {{"IsEnabled", c.value}}));
      if (c.late) busy.emplace(*service);
    }
    tracker_core::ManualClock clock;
    A11ySwitch a11y(clock);
    EXPECT_EQ(a11y.reading(), c.reading);
    if (!c.late) {
      EXPECT_EQ(a11y.on(), c.reading.value_or(false)) << "what the person is shown";
    }
  }
}

TEST(AccessibilitySwitchWithoutABus, IsOffAndTurningItOnSaysWhy) {
  tracker_core::testing::TempFolder home;
  for (const testing::MissingBus& c : testing::missing_session_buses(home)) {
    SCOPED_TRACE(c.name);
    c.use();
    tracker_core::ManualClock clock;
    A11ySwitch a11y(clock);
    std::expected<void, std::string> turned;
    const std::string log = tracker_core::testing::logged([&] {
      EXPECT_FALSE(a11y.on());
      clock.advance_ms(A11ySwitch::RETRY_NS / 1'000'000);
      EXPECT_FALSE(a11y.on());
      turned = a11y.turn_on();
    });
    ASSERT_FALSE(turned);
    EXPECT_NE(turned.error().find(c.address ? "the session bus: " : "no session bus"), std::string::npos)
        << turned.error();
    EXPECT_EQ(count(log, "Couldn't read the desktop's accessibility switch"), 1u) << log;
  }
}

}  // namespace
}  // namespace tracker_macos::linux_system
