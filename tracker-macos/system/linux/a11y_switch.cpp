#include "tracker-macos/system/linux/a11y_switch.h"

#include <gio/gio.h>

#include <optional>
#include <string_view>

#include "tracker-core/log.h"
#include "tracker-macos/system/linux/dbus.h"

namespace tracker_macos::linux_system {
namespace {

constexpr std::string_view LOG_TARGET = "tracker_macos::linux_system";
constexpr const char* SERVICE = "org.a11y.Bus";
constexpr const char* PATH = "/org/a11y/bus";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr const char* STATUS = "org.a11y.Status";
constexpr const char* SWITCH = "IsEnabled";
// Switching it on may have to start the service first.
constexpr int TURN_ON_TIMEOUT_MS = 5000;

// Why a reading failed, and whether the failure itself says "off": no
// accessibility service runs, so no program can show anything on its bus.
struct Miss {
  std::string why;
  bool no_service = false;
};

std::expected<bool, Miss> read(GDBusConnection* bus, GDBusCallFlags flags, int timeout_ms) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, SERVICE, PATH, PROPERTIES, "Get", g_variant_new("(ss)", STATUS, SWITCH),
                                  G_VARIANT_TYPE("(v)"), flags, timeout_ms, nullptr, &error);
  if (reply == nullptr) {
    const bool absent = error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
    return std::unexpected(Miss{dbus::take_reason(error), absent});
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  const bool boolean = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN);
  const bool on = boolean && g_variant_get_boolean(value);
  g_variant_unref(value);
  if (!boolean) return std::unexpected(Miss{"the accessibility service's switch is no yes or no"});
  return on;
}

}  // namespace

std::shared_ptr<GDBusConnection> A11ySwitch::bus(Wait wait, std::string* why) {
  std::lock_guard lock(mutex_);
  if (bus_ && !g_dbus_connection_is_closed(bus_.get())) return bus_;
  bus_.reset();
  const std::int64_t now = clock_.mono_ns();
  if (wait == Wait::RetryPause && now < next_try_ns_) return nullptr;
  next_try_ns_ = now + RETRY_NS;
  auto fresh = dbus::session_bus();
  if (!fresh) {
    *why = fresh.error();
    return nullptr;
  }
  bus_ = std::move(*fresh);
  return bus_;
}

void A11ySwitch::missed(const std::string& why, std::string_view meaning) {
  std::lock_guard lock(mutex_);
  if (logged_ || why.empty()) return;
  logged_ = true;
  tracker_core::log::info(LOG_TARGET,
                          "Couldn't read the desktop's accessibility switch, " + std::string(meaning) + ": " + why);
}

std::optional<bool> A11ySwitch::reading() {
  {
    std::lock_guard lock(mutex_);
    if (on_until_ns_ != 0 && clock_.mono_ns() < on_until_ns_) return true;
  }
  std::string why;
  const auto connection = bus(Wait::RetryPause, &why);
  // Without a session bus there is no accessibility bus either: nothing can
  // be read from any program, which is what "off" means.
  if (!connection) {
    missed(why, "so it counts as off");
    return false;
  }
  const auto value = read(connection.get(), G_DBUS_CALL_FLAGS_NO_AUTO_START, TIMEOUT_MS);
  if (!value) {
    if (value.error().no_service) {
      missed(value.error().why, "so it counts as off");
      return false;
    }
    // A late or garbled answer says nothing either way.
    missed(value.error().why, "so it is not known");
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  on_until_ns_ = *value ? clock_.mono_ns() + ON_KEPT_NS : 0;
  return *value;
}

bool A11ySwitch::on() { return reading().value_or(false); }

std::expected<void, std::string> A11ySwitch::turn_on() {
  std::string why;
  const auto connection = bus(Wait::Now, &why);
  if (!connection) return std::unexpected(why);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection.get(), SERVICE, PATH, PROPERTIES, "Set",
      g_variant_new("(ssv)", STATUS, SWITCH, g_variant_new_boolean(TRUE)), G_VARIANT_TYPE("()"),
      G_DBUS_CALL_FLAGS_NONE, TURN_ON_TIMEOUT_MS, nullptr, &error);
  if (reply == nullptr) return std::unexpected(dbus::take_reason(error));
  g_variant_unref(reply);
  // The service takes the value into the desktop's settings, which may
  // refuse it and put the old one back.
  const auto now_on = read(connection.get(), G_DBUS_CALL_FLAGS_NONE, TIMEOUT_MS);
  if (!now_on) return std::unexpected(now_on.error().why);
  if (!*now_on) return std::unexpected("the desktop kept it off");
  tracker_core::log::info(LOG_TARGET, "The desktop's accessibility switch is on now, as the person asked");
  return {};
}

}  // namespace tracker_macos::linux_system
