#pragma once
// A stand-in for a desktop service on the test's own session bus: it owns
// the service's names and answers calls to the objects it serves, as the
// service's documented interface says, on a thread of its own.

#include <gio/gio.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tracker_macos::linux_system::testing {

class BusDouble {
 public:
  struct Call {
    std::string sender;
    std::string path;
    std::string interface;
    std::string method;
    GVariant* parameters;  // borrowed for the call
  };
  // The reply's value (a tuple, or null for none), or an error's name and
  // text when `error` is set.
  struct Reply {
    GVariant* value = nullptr;
    std::string error;
    std::string message;
  };
  using Handler = std::function<Reply(const Call&)>;
  static Reply value(GVariant* v) { return Reply{v, "", ""}; }
  static Reply failure(std::string error, std::string message) { return Reply{nullptr, std::move(error), std::move(message)}; }

  // Connects to the bus at the address, $DBUS_SESSION_BUS_ADDRESS without
  // one.
  explicit BusDouble(const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (address == nullptr) return;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus_ == nullptr) return;
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~BusDouble() {
    if (loop_ != nullptr) {
      // Asked of the running loop: a loop that has not begun yet would
      // miss a quit and run on.
      later([this] { g_main_loop_quit(loop_); });
      thread_.join();
      g_main_loop_unref(loop_);
    }
    for (guint id : registrations_) g_dbus_connection_unregister_object(bus_, id);
    for (GDBusNodeInfo* info : infos_) g_dbus_node_info_unref(info);
    for (const auto& served : served_) {
      for (auto& [name, value] : served->properties) g_variant_unref(value);
    }
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_unref(context_);
  }

  BusDouble(const BusDouble&) = delete;
  BusDouble& operator=(const BusDouble&) = delete;

  bool ready() const { return bus_ != nullptr; }
  GDBusConnection* connection() const { return bus_; }
  std::string unique_name() const { return bus_ != nullptr ? g_dbus_connection_get_unique_name(bus_) : ""; }

  // Takes a well-known name; whether it is this double's now.
  bool own(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4U /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // the primary owner now
  }

  // Serves the interface of the introspection XML at the path; properties
  // read as given.
  bool serve(const std::string& path, const std::string& xml, Handler handler,
             std::map<std::string, GVariant*> properties = {}) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    if (info == nullptr || info->interfaces[0] == nullptr) return false;
    infos_.push_back(info);
    auto served = std::make_unique<Served>(Served{std::move(handler), {}, path, info->interfaces[0]->name});
    for (auto& [name, value] : properties) served->properties[name] = g_variant_ref_sink(value);
    static const GDBusInterfaceVTable VTABLE = {on_call, on_get, nullptr, {}};
    // Calls are handed to the context that is the thread's default where
    // the object is registered: the double's own thread's.
    guint id = 0;
    on_own_thread([&] {
      id = g_dbus_connection_register_object(bus_, path.c_str(), info->interfaces[0], &VTABLE, served.get(), nullptr,
                                             nullptr);
    });
    if (id == 0) return false;
    std::lock_guard lock(mutex_);
    registrations_.push_back(id);
    served_.push_back(std::move(served));
    return true;
  }

  // Runs on the double's thread once the current call was answered.
  void later(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  // Changes a property served at the path, and tells every listener
  // (org.freedesktop.DBus.Properties' PropertiesChanged).
  void change(const std::string& path, const std::string& property, GVariant* value) {
    g_variant_ref_sink(value);
    std::string interface;
    on_own_thread([&] {
      for (const auto& served : served_) {
        if (served->path != path) continue;
        auto& held = served->properties[property];
        if (held != nullptr) g_variant_unref(held);
        held = g_variant_ref(value);
        interface = served->interface;
      }
    });
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property.c_str(), value);
    emit("", path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(sa{sv}@as)", interface.c_str(), &changed, g_variant_new_strv(nullptr, 0)));
    g_variant_unref(value);
  }

  // A signal to one connection (or every listener when `to` is empty).
  void emit(const std::string& to, const std::string& path, const std::string& interface, const std::string& signal,
            GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, to.empty() ? nullptr : to.c_str(), path.c_str(), interface.c_str(),
                                  signal.c_str(), parameters, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  // Runs the work on the double's thread and waits for it.
  void on_own_thread(const std::function<void()>& work) {
    if (g_main_context_is_owner(context_)) {
      work();
      return;
    }
    std::promise<void> done;
    later([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  struct Served {
    Handler handler;
    std::map<std::string, GVariant*> properties;
    std::string path;
    std::string interface;
  };

  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* served = static_cast<Served*>(data);
    const Reply reply = served->handler(Call{sender != nullptr ? sender : "", path, interface, method, parameters});
    if (!reply.error.empty()) {
      g_dbus_method_invocation_return_dbus_error(invocation, reply.error.c_str(), reply.message.c_str());
      return;
    }
    g_dbus_method_invocation_return_value(invocation, reply.value);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer data) {
    auto* served = static_cast<Served*>(data);
    const auto it = served->properties.find(property);
    if (it == served->properties.end()) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
      return nullptr;
    }
    return g_variant_ref(it->second);
  }

  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<guint> registrations_;
  std::vector<GDBusNodeInfo*> infos_;
  std::vector<std::unique_ptr<Served>> served_;
};

}  // namespace tracker_macos::linux_system::testing
