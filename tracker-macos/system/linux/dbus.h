#pragma once
// Connections of our own to a D-Bus message bus, for GDBus calls that each
// carry their own time limit and need no main loop. Unlike GIO's shared
// connections, these never end the process when the bus goes away.

#include <expected>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GError GError;

namespace tracker_macos::linux_system::dbus {

using Connection = std::shared_ptr<GDBusConnection>;

// A connection to the message bus at that address; why not.
std::expected<Connection, std::string> connect(const std::string& address);

// The session bus, only when one is there ($DBUS_SESSION_BUS_ADDRESS): GIO
// would otherwise start one of its own for an X display.
std::expected<Connection, std::string> session_bus();

// The message of a failed call's error, which it frees; "no reason given"
// when the call gave none.
std::string take_reason(GError* error);

}  // namespace tracker_macos::linux_system::dbus
