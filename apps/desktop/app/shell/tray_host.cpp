#include "apps/desktop/app/shell/tray_host.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <string_view>

namespace quorvane_lib::shell {

namespace {

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* HOST_REGISTERED = "IsStatusNotifierHostRegistered";
constexpr int READ_TIMEOUT_MS = 5000;

}  // namespace

struct TrayHost::Impl {
  std::weak_ptr<Impl> self;
  GDBusConnection* connection = nullptr;
  GCancellable* cancellable = nullptr;
  guint watch = 0;
  guint host_signals = 0;
  guint property_signals = 0;
  std::atomic<bool> present{false};
  // Numbers the reads: a reply to an older read, or one that comes after the
  // watcher left, is dropped.
  std::uint64_t asked = 0;
  std::function<void(bool)> changed;

  void set(bool now) {
    if (present.exchange(now) != now && changed) changed(now);
  }

  // Asks the watcher afresh: its signals and property changes say that
  // something changed, the property says what holds now.
  void read() {
    struct Pending {
      std::weak_ptr<Impl> impl;
      std::uint64_t number;
    };
    g_dbus_connection_call(
        connection, WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", WATCHER, HOST_REGISTERED), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        READ_TIMEOUT_MS, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          bool registered = false;
          if (reply != nullptr) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
          }
          // A watcher that doesn't answer shows no icon either.
          if (auto impl = pending->impl.lock(); impl && pending->number == impl->asked) impl->set(registered);
        },
        new Pending{self, ++asked});
  }
};

TrayHost::TrayHost(GDBusConnection* connection) : impl_(std::make_shared<Impl>()) {
  impl_->self = impl_;
  if (connection == nullptr) return;
  Impl* impl = impl_.get();
  impl->connection = G_DBUS_CONNECTION(g_object_ref(connection));
  impl->cancellable = g_cancellable_new();
  const auto reread = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         gpointer data) { static_cast<Impl*>(data)->read(); };
  // StatusNotifierHostRegistered and StatusNotifierHostUnregistered; after
  // the second another host may still be there, so both are read again.
  impl->host_signals = g_dbus_connection_signal_subscribe(connection, WATCHER, WATCHER, nullptr, WATCHER_PATH,
                                                          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, reread, impl, nullptr);
  impl->property_signals =
      g_dbus_connection_signal_subscribe(connection, WATCHER, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                         WATCHER_PATH, WATCHER, G_DBUS_SIGNAL_FLAGS_NONE, reread, impl, nullptr);
  impl->watch = g_bus_watch_name_on_connection(
      connection, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<Impl*>(data)->read(); },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        ++impl->asked;
        impl->set(false);
      },
      impl, nullptr);
}

TrayHost::~TrayHost() {
  Impl* impl = impl_.get();
  if (impl->connection == nullptr) return;
  g_bus_unwatch_name(impl->watch);
  g_dbus_connection_signal_unsubscribe(impl->connection, impl->host_signals);
  g_dbus_connection_signal_unsubscribe(impl->connection, impl->property_signals);
  g_cancellable_cancel(impl->cancellable);
  g_object_unref(impl->cancellable);
  g_object_unref(impl->connection);
}

bool TrayHost::present() const { return impl_->present.load(); }

void TrayHost::on_change(std::function<void(bool present)> changed) { impl_->changed = std::move(changed); }

}  // namespace quorvane_lib::shell
