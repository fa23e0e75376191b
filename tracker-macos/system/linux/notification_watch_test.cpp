// The notification watch on a private session bus, with a stand-in for the
// desktop's notification daemon and a program that sends notifications.

#include "tracker-macos/system/linux/notification_watch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tracker-core/testing/logged.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/temp_folder.h"
#include "tracker-macos/system/linux/testing/a11y_session.h"
#include "tracker-macos/system/linux/testing/bus_double.h"

namespace tracker_macos::linux_system {
namespace {

using testing::BusDouble;

constexpr const char* NAME = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";

// A notification daemon: Notify gives the next id (or the one replaced),
// CloseNotification closes it with the signal, as daemons do; a summary of
// "refuse" is answered with an error.
std::unique_ptr<BusDouble> daemon_double() {
  auto d = std::make_unique<BusDouble>();
  if (!d->ready() || !d->own(NAME)) return nullptr;
  auto next = std::make_shared<std::atomic<std::uint32_t>>(1);
  BusDouble* self = d.get();
  const bool served = d->serve(
      PATH,
      R"(<node><interface name="org.freedesktop.Notifications">
           <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
             <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
             <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
             <arg type="u" direction="out"/></method>
           <method name="CloseNotification"><arg type="u" direction="in"/></method>
           <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
         </interface></node>)",
      [next, self](const BusDouble::Call& call) {
        if (call.method == "CloseNotification") {
          guint32 id = 0;
          g_variant_get(call.parameters, "(u)", &id);
          self->later([self, id] { self->emit("", PATH, NAME, "NotificationClosed", g_variant_new("(uu)", id, 3U)); });
          return BusDouble::value(nullptr);
        }
        const gchar* summary = nullptr;
        guint32 replaces = 0;
        g_variant_get_child(call.parameters, 1, "u", &replaces);
        g_variant_get_child(call.parameters, 3, "&s", &summary);
        if (std::string(summary) == "refuse") return BusDouble::failure("org.freedesktop.DBus.Error.Failed", "no");
        const guint32 id = replaces != 0 ? replaces : next->fetch_add(1);
        return BusDouble::value(g_variant_new("(u)", id));
      });
  return served ? std::move(d) : nullptr;
}

// A program's call, answered or not.
std::optional<std::uint32_t> notify(GDBusConnection* bus, const char* summary, std::uint32_t replaces = 0) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, NAME, PATH, NAME, "Notify",
      g_variant_new("(susss@as@a{sv}i)", "mail", replaces, "", summary, "body", g_variant_new_strv(nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

void close_notification(GDBusConnection* bus, std::uint32_t id) {
  GVariant* reply = g_dbus_connection_call_sync(bus, NAME, PATH, NAME, "CloseNotification", g_variant_new("(u)", id),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

bool becomes(NotificationWatch& watch, bool shown) {
  return tracker_core::testing::poll_until([&] { return watch.shown() == shown; }, std::chrono::seconds(20),
                                           std::chrono::milliseconds(10));
}

TEST(NotificationWatch, ANotificationIsShownFromItsSendingUntilItClosesOrItsDaemonLeaves) {
  if (!testing::A11ySession::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  tracker_core::testing::TempFolder home(tracker_core::testing::TempFolder::Where::ShortForSockets);
  testing::SessionBus bus(home.file("bus.log"), testing::BusServices::just({}));
  ASSERT_FALSE(bus.address().empty());
  auto daemon = daemon_double();
  ASSERT_TRUE(daemon) << "the stand-in daemon didn't come up";
  BusDouble program;
  ASSERT_TRUE(program.ready());

  tracker_core::ManualClock clock;
  NotificationWatch watch(clock);
  ASSERT_TRUE(watch.start());
  EXPECT_FALSE(watch.shown());

  const auto first = notify(program.connection(), "New mail");
  ASSERT_TRUE(first) << "the watch must not stand in the way of the call";
  EXPECT_TRUE(becomes(watch, true));
  const auto replaced = notify(program.connection(), "Two new mails", *first);
  ASSERT_EQ(replaced, first);
  const auto second = notify(program.connection(), "Meeting");
  ASSERT_TRUE(second);
  close_notification(program.connection(), *first);
  // Closing one leaves the other up: the watch sees the signal in order
  // with what came before, so a later call is already counted.
  close_notification(program.connection(), *first);
  EXPECT_TRUE(watch.shown());
  close_notification(program.connection(), *second);
  EXPECT_TRUE(becomes(watch, false));

  // A refused notification shows nothing.
  EXPECT_FALSE(notify(program.connection(), "refuse"));
  EXPECT_TRUE(becomes(watch, false));

  // One left up when its daemon goes away is gone with it.
  ASSERT_TRUE(notify(program.connection(), "Left up"));
  EXPECT_TRUE(becomes(watch, true));
  daemon.reset();
  EXPECT_TRUE(becomes(watch, false));
}

TEST(NotificationWatch, WithoutASessionBusNothingIsShownAndOneLineSaysWhy) {
  tracker_core::testing::TempFolder home;
  for (const testing::MissingBus& c : testing::missing_session_buses(home)) {
    SCOPED_TRACE(c.name);
    c.use();
    tracker_core::ManualClock clock;
    NotificationWatch watch(clock);
    const std::string log = tracker_core::testing::logged([&] {
      EXPECT_FALSE(watch.start());
      EXPECT_FALSE(watch.shown());
      clock.advance_ms(NotificationWatch::RETRY_NS / 1'000'000);
      EXPECT_FALSE(watch.start()) << "tried again, still nothing";
    });
    EXPECT_NE(log.find("Couldn't watch the desktop's notifications"), std::string::npos) << log;
    EXPECT_EQ(log.find("Couldn't watch", log.find("Couldn't watch") + 1), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tracker_macos::linux_system
