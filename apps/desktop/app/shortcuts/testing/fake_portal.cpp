#include "apps/desktop/app/shortcuts/testing/fake_portal.h"

#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace quorvane_lib::shortcuts::testing {

namespace {

constexpr const char* NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";
constexpr const char* SESSION = "org.freedesktop.portal.Session";

constexpr const char* INTERFACES = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed">
      <arg type="a{sv}" name="details"/>
    </signal>
  </interface>
</node>)xml";

struct PortalSession {
  std::string path;
  std::string owner;  // the program's unique name
  guint registration = 0;
  bool bound = false;
  std::vector<FakePortal::Shortcut> shortcuts;
};

// The sender's name as the portal's paths write it.
std::string path_part(const char* sender) {
  std::string out = sender[0] == ':' ? sender + 1 : sender;
  std::ranges::replace(out, '.', '_');
  return out;
}

std::string option(GVariant* options, const char* key, const std::string& otherwise) {
  const gchar* value = nullptr;
  return g_variant_lookup(options, key, "&s", &value) ? value : otherwise;
}

}  // namespace

struct FakePortal::Impl {
  Options options;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACES, nullptr);
  std::thread thread;
  bool owns_name = false;

  mutable std::mutex mutex;
  std::map<std::string, PortalSession> sessions;  // by path
  std::vector<std::string> order;                 // paths, oldest first
  std::set<std::string> unbound;
  std::uint32_t bind_code = 0;
  int binds = 0;
  unsigned made = 0;

  ~Impl() {
    if (thread.joinable()) {
      g_main_context_invoke(
          context,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop);
      thread.join();
    }
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void emit(const std::string& destination, const std::string& path, const char* interface, const char* signal,
            GVariant* parameters) {
    g_dbus_connection_emit_signal(bus, destination.c_str(), path.c_str(), interface, signal, parameters, nullptr);
  }

  // Answers a request right after handing out its path.
  void answer(GDBusMethodInvocation* invocation, const std::string& request, std::uint32_t code, GVariant* results) {
    const std::string sender = g_dbus_method_invocation_get_sender(invocation);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    emit(sender, request, REQUEST, "Response", g_variant_new("(u@a{sv})", code, results));
  }

  std::string request_path(const char* sender, GVariant* options) {
    return std::string(PATH) + "/request/" + path_part(sender) + "/" +
           option(options, "handle_token", "r" + std::to_string(++made));
  }

  static GVariant* shortcuts_variant(const std::vector<Shortcut>& shortcuts) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const Shortcut& s : shortcuts) {
      GVariantBuilder info;
      g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(s.description.c_str()));
      g_variant_builder_add(&info, "{sv}", "trigger_description", g_variant_new_string(s.preferred_trigger.c_str()));
      g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &info);
    }
    return g_variant_builder_end(&list);
  }

  void create_session(GDBusMethodInvocation* invocation, GVariant* parameters) {
    GVariant* options = nullptr;
    g_variant_get(parameters, "(@a{sv})", &options);
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    const std::string request = request_path(sender, options);
    PortalSession session;
    session.owner = sender;
    session.path = std::string(PATH) + "/session/" + path_part(sender) + "/" +
                   option(options, "session_handle_token", "s" + std::to_string(++made));
    g_variant_unref(options);
    static const GDBusInterfaceVTable vtable{on_session_call, nullptr, nullptr, {}};
    session.registration = g_dbus_connection_register_object(bus, session.path.c_str(), info->interfaces[1], &vtable,
                                                             this, nullptr, nullptr);
    const std::string path = session.path;
    {
      std::lock_guard lock(mutex);
      sessions[path] = std::move(session);
      order.push_back(path);
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
    answer(invocation, request, 0, g_variant_builder_end(&results));
  }

  void bind_shortcuts(GDBusMethodInvocation* invocation, GVariant* parameters) {
    const gchar* path = nullptr;
    GVariant* asked = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &path, &asked, nullptr, &options);
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    const std::string request = request_path(sender, options);
    g_variant_unref(options);
    std::unique_lock lock(mutex);
    ++binds;
    auto it = sessions.find(path);
    if (it == sessions.end() || it->second.owner != sender || it->second.bound) {
      lock.unlock();
      g_variant_unref(asked);
      // A session binds once, and only its own program may bind it.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.InvalidArgument",
                                                 "No such session, or its shortcuts are bound already");
      return;
    }
    it->second.bound = true;
    if (bind_code == 0) {
      GVariantIter iter;
      g_variant_iter_init(&iter, asked);
      const gchar* id = nullptr;
      GVariant* wish = nullptr;
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &wish)) {
        if (!unbound.contains(id)) {
          it->second.shortcuts.push_back(
              {id, option(wish, "description", ""), option(wish, "preferred_trigger", "")});
        }
        g_variant_unref(wish);
      }
    }
    g_variant_unref(asked);
    const std::uint32_t code = bind_code;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (code == 0) g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts_variant(it->second.shortcuts));
    lock.unlock();
    if (code == FakePortal::NO_ANSWER) {
      // The request is handed out, and its answer never comes.
      g_variant_unref(g_variant_ref_sink(g_variant_builder_end(&results)));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      return;
    }
    answer(invocation, request, code, g_variant_builder_end(&results));
  }

  void list_shortcuts(GDBusMethodInvocation* invocation, GVariant* parameters) {
    const gchar* path = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a{sv})", &path, &options);
    const std::string request = request_path(g_dbus_method_invocation_get_sender(invocation), options);
    g_variant_unref(options);
    std::vector<Shortcut> bound;
    {
      std::lock_guard lock(mutex);
      if (auto it = sessions.find(path); it != sessions.end()) bound = it->second.shortcuts;
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts_variant(bound));
    answer(invocation, request, 0, g_variant_builder_end(&results));
  }

  // Forgets an open session; whether there was one.
  bool forget(const std::string& path, PortalSession* out) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(path);
    if (it == sessions.end()) return false;
    g_dbus_connection_unregister_object(bus, it->second.registration);
    if (out != nullptr) *out = it->second;
    sessions.erase(it);
    std::erase(order, path);
    return true;
  }

  static void on_portal_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name = method;
    if (name == "CreateSession") return self->create_session(invocation, parameters);
    if (name == "BindShortcuts") return self->bind_shortcuts(invocation, parameters);
    if (name == "ListShortcuts") return self->list_shortcuts(invocation, parameters);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  static GVariant* on_portal_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                      GError** error, gpointer) {
    if (std::string_view(name) == "version") return g_variant_new_uint32(1);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
  }

  static void on_session_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                              GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    // Close: the program ends its session; nothing is said back.
    static_cast<Impl*>(data)->forget(path, nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run(const std::string& address, std::promise<void>& started) {
    g_main_context_push_thread_default(context);
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus != nullptr) {
      if (options.offers_shortcuts) {
        static const GDBusInterfaceVTable vtable{on_portal_call, on_portal_property, nullptr, {}};
        g_dbus_connection_register_object(bus, PATH, info->interfaces[0], &vtable, this, nullptr, nullptr);
      }
      constexpr guint32 DO_NOT_QUEUE = 4;
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", NAME, DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
          nullptr);
      if (reply != nullptr) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        owns_name = answer == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    started.set_value();
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  }
};

FakePortal::FakePortal(const std::string& bus_address, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  std::promise<void> started;
  auto ready = started.get_future();
  impl_->thread = std::thread([this, bus_address, &started] { impl_->run(bus_address, started); });
  ready.wait();
}

FakePortal::~FakePortal() = default;

bool FakePortal::ready() const { return impl_->owns_name; }

void FakePortal::leave_unbound(std::set<std::string> ids) {
  std::lock_guard lock(impl_->mutex);
  impl_->unbound = std::move(ids);
}

void FakePortal::answer_binds(std::uint32_t code) {
  std::lock_guard lock(impl_->mutex);
  impl_->bind_code = code;
}

bool FakePortal::press(const std::string& id, const std::string& activation_token) {
  std::string owner;
  std::string path;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [p, session] : impl_->sessions) {
      if (std::ranges::find(session.shortcuts, id, &Shortcut::id) == session.shortcuts.end()) continue;
      owner = session.owner;
      path = p;
    }
  }
  if (path.empty()) return false;
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
  if (!activation_token.empty()) {
    g_variant_builder_add(&details, "{sv}", "activation_token", g_variant_new_string(activation_token.c_str()));
  }
  impl_->emit(owner, PATH, SHORTCUTS, "Activated",
              g_variant_new("(ost@a{sv})", path.c_str(), id.c_str(), guint64{1}, g_variant_builder_end(&details)));
  return true;
}

void FakePortal::end_sessions() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(impl_->mutex);
    paths = impl_->order;
  }
  for (const std::string& path : paths) {
    PortalSession gone;
    if (!impl_->forget(path, &gone)) continue;
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    impl_->emit(gone.owner, path, SESSION, "Closed", g_variant_new("(@a{sv})", g_variant_builder_end(&details)));
  }
}

std::vector<std::vector<FakePortal::Shortcut>> FakePortal::sessions() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::vector<Shortcut>> out;
  for (const std::string& path : impl_->order) out.push_back(impl_->sessions.at(path).shortcuts);
  return out;
}

int FakePortal::binds() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->binds;
}

}  // namespace quorvane_lib::shortcuts::testing
