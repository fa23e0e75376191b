#pragma once
// A desktop's panel, as the end-to-end tests play it.

#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "apps/desktop/app/shell/testing/dbus_menu.h"

namespace quorvane_lib::e2e::testing {

// The program's tray icon as the desktop's panel reads it: the StatusNotifier
// item the program exports on the session bus, and its menu.
class TrayPanel {
 public:
  explicit TrayPanel(pid_t program) : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    if (bus_ == nullptr) return;
    GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           nullptr, "(as)");
    if (names == nullptr) return;
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) {
      if (name[0] != ':') continue;
      GVariant* pid = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
      if (pid == nullptr) continue;
      guint32 value = 0;
      g_variant_get(pid, "(u)", &value);
      g_variant_unref(pid);
      // The program's own connection is the one that exports the item.
      if (value == static_cast<guint32>(program) && !menu_path(name).empty()) owner_ = name;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }
  ~TrayPanel() {
    if (bus_) g_object_unref(bus_);
  }
  TrayPanel(const TrayPanel&) = delete;
  TrayPanel& operator=(const TrayPanel&) = delete;

  bool found() const { return !owner_.empty(); }

  // The menu's labels, in order and depth first, with their ids.
  std::vector<std::pair<std::string, int>> items() {
    std::vector<std::pair<std::string, int>> out;
    GVariant* reply = call(owner_.c_str(), menu_path(owner_).c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (reply == nullptr) return out;
    for (const auto& item : shell::testing::dbus_menu_items(reply)) {
      if (!item.separator) out.emplace_back(item.label, item.id);
    }
    g_variant_unref(reply);
    return out;
  }

  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& [label, id] : items()) out.push_back(label);
    return out;
  }

  // Clicks the item with that label; with no time of the click, as KDE's
  // panel sends none.
  bool click(const std::string& label) {
    for (const auto& [text, id] : items()) {
      if (text != label) continue;
      GVariant* reply = call(owner_.c_str(), menu_path(owner_).c_str(), "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
      if (reply == nullptr) return false;
      g_variant_unref(reply);
      return true;
    }
    return false;
  }

 private:
  GVariant* call(const char* to, const char* path, const char* interface, const char* method, GVariant* args,
                 const char* reply) {
    return g_dbus_connection_call_sync(bus_, to, path, interface, method, args, G_VARIANT_TYPE(reply),
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  std::string menu_path(const std::string& owner) {
    GVariant* reply = call(owner.c_str(), "/org/ayatana/NotificationItem/main", "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    if (reply == nullptr) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string path = g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return path;
  }

  GDBusConnection* bus_ = nullptr;
  std::string owner_;
};

}  // namespace quorvane_lib::e2e::testing
