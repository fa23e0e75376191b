// Whether a panel shows the tray icon, as a desktop's StatusNotifier watcher
// tells it: a watcher of the test's own on the private session bus, whose
// host comes and goes, announced by its signals or by a property change.

#include "apps/desktop/app/shell/tray_host.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/desktop/app/shell/testing/gtk_test_desktop.h"

namespace quorvane_lib::shell {
namespace {

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_XML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A panel's watcher: the object with the host property, on a connection of
// its own, under the watcher's name while it is there.
class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address) : connection_(connect(address)) {
    if (connection_ == nullptr) return;
    node_ = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {
        nullptr,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
           gpointer data) -> GVariant* {
          auto* watcher = static_cast<FakeWatcher*>(data);
          ++watcher->reads_;
          return g_variant_new_boolean(watcher->host_);
        },
        nullptr,
        {},
    };
    object_ = g_dbus_connection_register_object(connection_, WATCHER_PATH, node_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
  }
  ~FakeWatcher() {
    leave();
    if (object_ != 0) g_dbus_connection_unregister_object(connection_, object_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  bool ready() const { return object_ != 0; }
  // How often the host property was read.
  int reads() const { return reads_; }

  void appear(bool host) {
    host_ = host;
    named_ = false;
    name_ = g_bus_own_name_on_connection(
        connection_, WATCHER, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeWatcher*>(data)->named_ = true; }, nullptr,
        this, nullptr);
    EXPECT_TRUE(testing::spin_until([this] { return named_; }));
  }
  void leave() {
    if (name_ != 0) g_bus_unown_name(name_);
    name_ = 0;
  }

  // The host registers or leaves, announced with the watcher's signal.
  void host_signal(bool host) {
    host_ = host;
    emit(WATCHER, host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr);
  }
  // The same, announced only as a change of the property.
  void host_property(bool host) {
    host_ = host;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(host));
    emit("org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(sa{sv}as)", WATCHER, &changed, nullptr));
  }

 private:
  void emit(const char* interface, const char* signal, GVariant* args) {
    EXPECT_TRUE(g_dbus_connection_emit_signal(connection_, nullptr, WATCHER_PATH, interface, signal, args, nullptr));
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  bool named_ = false;
  bool host_ = false;
  int reads_ = 0;
};

class TrayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = testing::gtk_desktop();
    if (desktop_ == nullptr) GTEST_SKIP() << "no X screen or session bus here";
    program_ = connect(desktop_->bus.address());
    ASSERT_NE(program_, nullptr);
  }
  void TearDown() override {
    if (program_ != nullptr) g_object_unref(program_);
  }

  testing::Desktop* desktop_ = nullptr;
  GDBusConnection* program_ = nullptr;
};

TEST_F(TrayHostTest, FollowsTheHostAsTheWatcherAnnouncesIt) {
  TrayHost host(program_);
  std::vector<bool> changes;
  host.on_change([&changes](bool present) { changes.push_back(present); });
  FakeWatcher watcher(desktop_->bus.address());
  ASSERT_TRUE(watcher.ready());
  EXPECT_FALSE(host.present()) << "no watcher on the bus";

  watcher.appear(true);
  ASSERT_TRUE(testing::spin_until([&] { return host.present(); })) << "a watcher that has a host";
  watcher.host_signal(false);
  ASSERT_TRUE(testing::spin_until([&] { return !host.present(); })) << "the host left";
  watcher.host_property(true);
  ASSERT_TRUE(testing::spin_until([&] { return host.present(); })) << "a host again, said by the property";
  watcher.leave();
  ASSERT_TRUE(testing::spin_until([&] { return !host.present(); })) << "the watcher left the bus";
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
}

TEST_F(TrayHostTest, AWatcherWithoutAHostShowsNoIconUntilOneRegisters) {
  FakeWatcher watcher(desktop_->bus.address());
  ASSERT_TRUE(watcher.ready());
  watcher.appear(false);
  TrayHost host(program_);
  ASSERT_TRUE(testing::spin_until([&] { return watcher.reads() == 1; }));
  // The watcher's answer went out before its answer to this call, so once
  // this one is back, the answer has been taken in.
  bool asked = false;
  g_dbus_connection_call(
      program_, WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &asked);
  ASSERT_TRUE(testing::spin_until([&] { return asked; }));
  EXPECT_FALSE(host.present());
  watcher.host_signal(true);
  EXPECT_TRUE(testing::spin_until([&] { return host.present(); }));
}

TEST(TrayHostWithoutABus, NeverHasAHost) {
  TrayHost host(nullptr);
  EXPECT_FALSE(host.present());
}

}  // namespace
}  // namespace quorvane_lib::shell
