#include "tracker-macos/system/linux/dbus.h"

#include <gio/gio.h>

#include <cstdlib>

namespace tracker_macos::linux_system::dbus {

std::expected<Connection, std::string> connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) return std::unexpected(take_reason(error));
  // The bus may close; the connection then only reports it.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return Connection(connection, [](GDBusConnection* c) { g_object_unref(c); });
}

std::expected<Connection, std::string> session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0') return std::unexpected("no session bus");
  auto connection = connect(address);
  if (!connection) return std::unexpected("the session bus: " + connection.error());
  return connection;
}

std::string take_reason(GError* error) {
  std::string why = error != nullptr ? error->message : "no reason given";
  if (error != nullptr) g_error_free(error);
  return why;
}

}  // namespace tracker_macos::linux_system::dbus
