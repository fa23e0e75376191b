#include "tracker-macos/system/linux/notification_watch.h"

#include <gio/gio.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "tracker-core/log.h"
#include "tracker-macos/system/linux/dbus.h"

namespace tracker_macos::linux_system {
namespace {

constexpr std::string_view LOG_TARGET = "tracker_macos::linux_system";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr int BECOME_TIMEOUT_MS = 2000;

bool is(const char* text, std::string_view wanted) { return text != nullptr && wanted == text; }

}  // namespace

NotificationWatch::~NotificationWatch() {
  std::shared_ptr<GDBusConnection> bus;
  {
    std::lock_guard lock(mutex_);
    bus = std::move(bus_);
  }
  if (!bus) return;
  // Closed first: the filter runs on the bus's own thread, and no message
  // may reach it once this object is gone.
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  g_dbus_connection_remove_filter(bus.get(), filter_id_);
}

bool NotificationWatch::start() {
  // The lock is not held while the bus is asked: the filter takes it on the
  // connection's own thread, which must be free to deliver the answer.
  std::unique_lock lock(mutex_);
  if (bus_ && !g_dbus_connection_is_closed(bus_.get())) return true;
  if (bus_) g_dbus_connection_remove_filter(bus_.get(), filter_id_);
  bus_.reset();
  open_.clear();
  asked_.clear();
  // A bus that refused is not asked at every reading.
  const std::int64_t now = clock_.mono_ns();
  if (tried_ && now < next_try_ns_) return false;
  tried_ = true;
  next_try_ns_ = now + RETRY_NS;
  lock.unlock();
  const auto fail = [this](const std::string& why) {
    std::lock_guard held(mutex_);
    if (!logged_) {
      logged_ = true;
      tracker_core::log::info(LOG_TARGET, "Couldn't watch the desktop's notifications: " + why);
    }
    return false;
  };
  // A connection of its own: a monitoring one may send nothing more.
  auto fresh = dbus::session_bus();
  if (!fresh) return fail(fresh.error());
  const std::vector<std::string> rules = {
      std::string("type='method_call',interface='") + INTERFACE + "',member='Notify'",
      std::string("type='signal',interface='") + INTERFACE + "',member='NotificationClosed'",
      "type='method_return'",
      "type='error'",
      std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") + INTERFACE + "'",
  };
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const std::string& rule : rules) g_variant_builder_add(&builder, "s", rule.c_str());
  // Messages are taken before the bus's answer could be dispatched: from
  // here on nothing reaches this connection's other users.
  const unsigned filter_id = g_dbus_connection_add_filter(fresh->get(), &NotificationWatch::filter, this, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(fresh->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                g_variant_new("(asu)", &builder, 0U), G_VARIANT_TYPE("()"),
                                                G_DBUS_CALL_FLAGS_NONE, BECOME_TIMEOUT_MS, nullptr, &error);
  if (reply == nullptr) {
    g_dbus_connection_close_sync(fresh->get(), nullptr, nullptr);
    g_dbus_connection_remove_filter(fresh->get(), filter_id);
    return fail(dbus::take_reason(error));
  }
  g_variant_unref(reply);
  lock.lock();
  bus_ = std::move(*fresh);
  filter_id_ = filter_id;
  return true;
}

bool NotificationWatch::shown() {
  start();
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_.mono_ns();
  std::erase_if(asked_, [now](const auto& a) { return now - a.second >= UNANSWERED_NS; });
  return !open_.empty() || !asked_.empty();
}

GDBusMessage* NotificationWatch::filter(GDBusConnection* connection, GDBusMessage* message, int incoming,
                                        void* self) {
  if (!incoming) return message;
  // The bus's own answer to BecomeMonitor still goes to its caller.
  const GDBusMessageType type = g_dbus_message_get_message_type(message);
  const char* own = g_dbus_connection_get_unique_name(connection);
  if ((type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) && own != nullptr &&
      is(g_dbus_message_get_sender(message), "org.freedesktop.DBus") &&
      is(g_dbus_message_get_destination(message), own)) {
    return message;
  }
  static_cast<NotificationWatch*>(self)->take(message);
  // Copies seen as a monitor are never answered: a monitor that sends is
  // thrown off the bus.
  g_object_unref(message);
  return nullptr;
}

void NotificationWatch::take(GDBusMessage* message) {
  GVariant* body = g_dbus_message_get_body(message);
  const char* sender = g_dbus_message_get_sender(message);
  std::lock_guard lock(mutex_);
  switch (g_dbus_message_get_message_type(message)) {
    case G_DBUS_MESSAGE_TYPE_METHOD_CALL:
      if (is(g_dbus_message_get_member(message), "Notify") && sender != nullptr) {
        asked_[{sender, g_dbus_message_get_serial(message)}] = clock_.mono_ns();
      }
      break;
    case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
    case G_DBUS_MESSAGE_TYPE_ERROR: {
      const char* to = g_dbus_message_get_destination(message);
      if (to == nullptr) break;
      const auto asked = asked_.find({to, g_dbus_message_get_reply_serial(message)});
      if (asked == asked_.end()) break;
      asked_.erase(asked);
      if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN && body != nullptr &&
          g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
        guint32 id = 0;
        g_variant_get(body, "(u)", &id);
        open_.insert(id);
      }
      break;
    }
    case G_DBUS_MESSAGE_TYPE_SIGNAL:
      if (is(g_dbus_message_get_member(message), "NotificationClosed") && body != nullptr &&
          g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(body, "(uu)", &id, &reason);
        open_.erase(id);
      } else if (is(g_dbus_message_get_member(message), "NameOwnerChanged") && body != nullptr &&
                 g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
        // The daemon left (or another took its place): what it drew is gone.
        open_.clear();
      }
      break;
    default:
      break;
  }
}

}  // namespace tracker_macos::linux_system
