#include "tracker-macos/system/linux/session.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "tracker-core/clock.h"
#include "tracker-core/log.h"
#include "tracker-macos/system/linux/dbus.h"

namespace tracker_macos::linux_system::session {
namespace {

constexpr std::string_view LOG_TARGET = "tracker_macos::linux_system";
constexpr const char* LOGIND = "org.freedesktop.login1";
constexpr const char* MANAGER_PATH = "/org/freedesktop/login1";
constexpr const char* MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* SESSION = "org.freedesktop.login1.Session";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr int TIMEOUT_MS = 500;
constexpr std::int64_t RETRY_NS = 60'000'000'000;

std::atomic<bool> LOGGED{false};

std::int64_t mono_ns() { return tracker_core::SystemClock::instance().mono_ns(); }

// A call's reply, or null.
dbus::Variant call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
                   const char* reply_type) {
  auto reply = dbus::call(bus, {LOGIND, path, interface, method, args, reply_type},
                          std::chrono::milliseconds(TIMEOUT_MS), dbus::Start::Yes);
  return reply ? std::move(*reply) : nullptr;
}

SessionKey key_of(GVariant* properties, const char* name) {
  GVariant* value = g_variant_lookup_value(properties, name, nullptr);
  if (value == nullptr) return SessionKey::Missing;
  SessionKey key = SessionKey::NotBoolean;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    key = g_variant_get_boolean(value) ? SessionKey::True : SessionKey::False;
  }
  g_variant_unref(value);
  return key;
}

// The delay inhibitor's descriptor, or -1.
int take_inhibitor(GDBusConnection* bus) {
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, LOGIND, MANAGER_PATH, MANAGER, "Inhibit",
      g_variant_new("(ssss)", "shutdown", "Quorvane", "Work time is saved before the computer powers off", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, TIMEOUT_MS, nullptr, &fds, nullptr, nullptr);
  int fd = -1;
  if (reply != nullptr && fds != nullptr) {
    gint32 index = 0;
    g_variant_get(reply, "(h)", &index);
    fd = g_unix_fd_list_get(fds, index, nullptr);
  }
  if (reply != nullptr) g_variant_unref(reply);
  if (fds != nullptr) g_object_unref(fds);
  return fd;
}

}  // namespace

struct Logind::PowerWatch {
  GDBusConnection* bus;
  std::function<void()> handler;
  int inhibitor = -1;
  unsigned subscription = 0;

  ~PowerWatch() {
    if (inhibitor >= 0) ::close(inhibitor);
    g_object_unref(bus);
  }
};

namespace {

void on_prepare(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
  auto* watch = static_cast<Logind::PowerWatch*>(data);
  gboolean starting = FALSE;
  g_variant_get(parameters, "(b)", &starting);
  if (starting) {
    watch->handler();
    // The power-off may go on now.
    if (watch->inhibitor >= 0) ::close(watch->inhibitor);
    watch->inhibitor = -1;
  } else if (watch->inhibitor < 0) {
    // A power-off that was called off: hold the next one back again.
    watch->inhibitor = take_inhibitor(watch->bus);
  }
}

}  // namespace

Logind::Logind() = default;

Logind::~Logind() {
  // The watch's loop goes first: nothing runs on it afterwards.
  power_loop_.reset();
  power_watch_.reset();
  if (bus_ != nullptr) g_object_unref(bus_);
}

GDBusConnection* Logind::bus() {
  if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) return bus_;
  const std::int64_t now = mono_ns();
  if (now < next_try_ns_) return nullptr;
  next_try_ns_ = now + RETRY_NS;
  GError* error = nullptr;
  GDBusConnection* fresh = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (fresh == nullptr) {
    if (!LOGGED.exchange(true)) {
      tracker_core::log::warn(LOG_TARGET, std::string("Couldn't reach the system bus: ") +
                                              (error != nullptr ? error->message : "no reason given"));
    }
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  if (bus_ != nullptr) g_object_unref(bus_);
  bus_ = fresh;
  path_.reset();
  return bus_;
}

std::optional<std::string> Logind::session_path(GDBusConnection* bus) {
  if (path_) return path_;
  // This process's own session; else, for a process started outside one
  // (a user service), the session the user's display belongs to.
  if (const auto reply = call(bus, MANAGER_PATH, MANAGER, "GetSessionByPID",
                              g_variant_new("(u)", static_cast<guint32>(::getpid())), "(o)")) {
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    path_ = path;
    return path_;
  }
  if (const auto reply = call(bus, "/org/freedesktop/login1/user/self", PROPERTIES, "Get",
                              g_variant_new("(ss)", "org.freedesktop.login1.User", "Display"), "(v)")) {
    GVariant* display = nullptr;
    g_variant_get(reply.get(), "(v)", &display);
    if (display != nullptr && g_variant_is_of_type(display, G_VARIANT_TYPE("(so)"))) {
      const gchar* path = nullptr;
      g_variant_get(display, "(&s&o)", nullptr, &path);
      if (path != nullptr && std::string_view(path) != "/") path_ = path;
    }
    if (display != nullptr) g_variant_unref(display);
  }
  return path_;
}

std::optional<SessionInfo> Logind::current() {
  std::lock_guard lock(mutex_);
  GDBusConnection* connection = bus();
  if (connection == nullptr) return std::nullopt;
  const auto path = session_path(connection);
  if (!path) return std::nullopt;
  const auto reply =
      call(connection, path->c_str(), PROPERTIES, "GetAll", g_variant_new("(s)", SESSION), "(a{sv})");
  if (!reply) {
    path_.reset();  // the session ended: look it up afresh next time
    return std::nullopt;
  }
  const dbus::Variant properties(g_variant_get_child_value(reply.get(), 0));
  return SessionInfo{key_of(properties.get(), "LockedHint"), key_of(properties.get(), "Active")};
}

void Logind::on_power_off(std::function<void()> handler) {
  GDBusConnection* connection = nullptr;
  {
    std::lock_guard lock(mutex_);
    connection = bus();
    if (connection != nullptr) g_object_ref(connection);
  }
  if (connection == nullptr) return;
  if (power_loop_) {
    g_object_unref(connection);
    return;
  }
  // The signal is heard on a loop of the watch's own, which lives as long
  // as this object.
  power_watch_.reset(new PowerWatch{connection, std::move(handler)});
  power_loop_ = std::make_unique<dbus::Loop>("power-watch");
  PowerWatch* watch = power_watch_.get();
  power_loop_->run([watch] {
    watch->subscription =
        g_dbus_connection_signal_subscribe(watch->bus, LOGIND, MANAGER, "PrepareForShutdown", MANAGER_PATH, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_prepare, watch, nullptr);
    watch->inhibitor = take_inhibitor(watch->bus);
  });
}

}  // namespace tracker_macos::linux_system::session
