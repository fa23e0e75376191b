// The keyring through libsecret. Items carry the service and account as
// attributes; attribute values are kept as unsalted hashes on disk, so
// nothing secret goes into them, and the label holds only the names.

#include <libsecret/secret.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "apps/desktop/app/credentials/store.h"
#include "tracker-macos/system/linux/dbus.h"

namespace quorvane_lib::credentials {
namespace {

const SecretSchema* schema() {
  // Items are matched by service and account alone, whatever program wrote
  // them, so entries of the earlier service name are found too.
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "com.quorvane.desktop.Credential";
    out.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    out.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return &s;
}

// Owns a GError and turns it into a StoreError.
struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() {
    if (error) g_error_free(error);
  }
  StoreError take(std::string_view fallback) const {
    return StoreError{error && error->message ? std::string(error->message) : std::string(fallback)};
  }
};

// The attributes of one item; the strings must outlive the table.
class Attributes {
 public:
  Attributes(const std::string& service, const std::string& account)
      : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table_, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

constexpr const char* SECRETS_NAME = "org.freedesktop.secrets";
// Asking the bus who serves the keyring is answered by the bus itself.
constexpr int OWNER_TIMEOUT_MS = 2'000;

// The unique name of the process that serves the keyring now, or none.
std::optional<std::string> keyring_owner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", SECRETS_NAME),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, OWNER_TIMEOUT_MS, nullptr,
                                                nullptr);
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::optional<std::string> out = owner ? std::optional<std::string>(owner) : std::nullopt;
  g_variant_unref(reply);
  return out;
}

// A connection to the keyring with a session of its own, and which process
// of the keyring that session belongs to.
struct Connection {
  SecretService* service = nullptr;
  std::optional<std::string> owner;
};

std::expected<Connection, StoreError> connect() {
  ErrorSlot err;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.error);
  if (!bus) return std::unexpected(err.take("the session bus could not be reached"));
  // Asked before the session is opened: a daemon that starts in between
  // makes the next failure open another session, which is all it costs.
  Connection c{nullptr, keyring_owner(bus)};
  g_object_unref(bus);
  // A service of the store's own, not the process-wide one: its session
  // can be replaced without pulling one from under another caller.
  c.service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
  if (!c.service) return std::unexpected(err.take("the Secret Service could not be reached"));
  return c;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(Connection connection) : connection_(std::move(connection)) {}
  ~SecretServiceStore() override {
    if (connection_.service) g_object_unref(connection_.service);
  }
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  // Looked at only: a locked keyring is never asked to unlock, which would
  // put the desktop's unlock prompt in front of the person, grabbing
  // keyboard and pointer, while this read waits for it. They unlock it when
  // they choose; until then the read says the keyring is locked.
  std::expected<std::optional<std::string>, StoreError> get(std::string_view service,
                                                            std::string_view account) override {
    const std::string svc(service), acct(account);
    const Attributes attrs(svc, acct);
    std::lock_guard lock(mutex_);
    return with_session([&](SecretService* keyring) -> std::expected<std::optional<std::string>, StoreError> {
      ErrorSlot err;
      const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
      GList* items = secret_service_search_sync(keyring, schema(), attrs.get(), flags, nullptr, &err.error);
      if (err.error) return std::unexpected(err.take("the keyring refused the read"));
      std::optional<std::string> secret;
      bool locked = false;
      bool unreadable = false;
      for (GList* it = items; it && !secret; it = it->next) {
        SecretItem* item = SECRET_ITEM(it->data);
        if (secret_item_get_locked(item)) {
          locked = true;
        } else if (SecretValue* value = secret_item_get_secret(item)) {
          gsize length = 0;
          const gchar* bytes = secret_value_get(value, &length);
          secret.emplace(bytes, length);
          secret_value_unref(value);
        } else {
          unreadable = true;
        }
      }
      g_list_free_full(items, g_object_unref);
      if (secret) return secret;
      // An item that is there but can't be read must not read as a missing
      // token.
      if (locked) return std::unexpected(StoreError{"the keyring is locked", StoreErrorKind::Locked});
      if (unreadable) return std::unexpected(StoreError{"the keyring gave no secret for the item"});
      return std::optional<std::string>();
    });
  }

  std::expected<void, StoreError> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
    const std::string svc(service), acct(account);
    const std::string label = svc + ": " + acct;
    const Attributes attrs(svc, acct);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::lock_guard lock(mutex_);
    auto stored = with_session([&](SecretService* keyring) -> std::expected<void, StoreError> {
      ErrorSlot err;
      // Only a sign-in writes, which the person has just asked for: a locked
      // keyring may ask them to unlock it here.
      if (!secret_service_store_sync(keyring, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                     nullptr, &err.error))
        return std::unexpected(err.take("the keyring refused to store the item"));
      return {};
    });
    secret_value_unref(value);
    return stored;
  }

  std::expected<void, StoreError> remove(std::string_view service, std::string_view account) override {
    const std::string svc(service), acct(account);
    const Attributes attrs(svc, acct);
    std::lock_guard lock(mutex_);
    return with_session([&](SecretService* keyring) -> std::expected<void, StoreError> {
      ErrorSlot err;
      // Locked items are listed too, and none is asked to unlock: a locked
      // keyring deletes nothing and says nothing of it, and an item it still
      // keeps must not count as gone.
      GList* items = secret_service_search_sync(keyring, schema(), attrs.get(), SECRET_SEARCH_ALL, nullptr, &err.error);
      if (err.error) return std::unexpected(err.take("the keyring refused the delete"));
      bool locked = false;
      std::optional<StoreError> refused;
      for (GList* it = items; it; it = it->next) {
        SecretItem* item = SECRET_ITEM(it->data);
        if (secret_item_get_locked(item)) {
          locked = true;
          continue;
        }
        ErrorSlot gone;
        if (!secret_item_delete_sync(item, nullptr, &gone.error) && !refused)
          refused = gone.take("the keyring refused the delete");
      }
      g_list_free_full(items, g_object_unref);
      if (refused) return std::unexpected(std::move(*refused));
      if (locked) return std::unexpected(StoreError{"the keyring is locked", StoreErrorKind::Locked});
      return {};
    });
  }

 private:
  // Runs the call with the keyring's session. A keyring daemon that was
  // replaced since the session was opened (it died, and the desktop started
  // another) knows nothing of that session and refuses every call that
  // carries a secret: the call then runs once more with a new session.
  template <class Call>
  auto with_session(Call call) -> decltype(call(nullptr)) {
    if (!connection_.service) {
      if (auto fresh = reconnect(); !fresh) return std::unexpected(std::move(fresh.error()));
    }
    auto result = call(connection_.service);
    if (result || result.error().kind == StoreErrorKind::Locked || !replaced()) return result;
    if (auto fresh = reconnect(); !fresh) return std::unexpected(std::move(fresh.error()));
    return call(connection_.service);
  }

  bool replaced() const {
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(connection_.service));
    return keyring_owner(bus) != connection_.owner;
  }

  std::expected<void, StoreError> reconnect() {
    auto fresh = connect();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    if (connection_.service) g_object_unref(connection_.service);
    connection_ = std::move(*fresh);
    return {};
  }

  Connection connection_;
  // Calls go one at a time, whichever thread makes them.
  std::mutex mutex_;
};

}  // namespace

OpenedKeyring open_secret_service() {
  auto connection = connect();
  if (!connection) return {std::make_shared<SecretServiceStore>(Connection{}), std::move(connection.error())};
  return {std::make_shared<SecretServiceStore>(std::move(*connection)), std::nullopt};
}

namespace {

constexpr const char* BUS = "org.freedesktop.DBus";
constexpr const char* COLLECTION = "org.freedesktop.Secret.Collection";

// The watch's subscriptions live on a bus loop of their own, so that they
// are told whether or not anything runs the program's main loop.
class SecretServiceWatch final : public KeyringWatch {
 public:
  explicit SecretServiceWatch(std::function<void()> maybe_readable)
      : maybe_readable_(std::move(maybe_readable)), loop_("keyring-watch") {
    loop_.run([this] { subscribe(); });
  }
  ~SecretServiceWatch() override {
    loop_.run([this] {
      for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
    });
  }
  SecretServiceWatch(const SecretServiceWatch&) = delete;
  SecretServiceWatch& operator=(const SecretServiceWatch&) = delete;

 private:
  void subscribe() {
    bus_ = loop_.session();
    if (!bus_) return;
    // The keyring's name gained an owner: a daemon that was not there, or a
    // new one in place of one that ended.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_.get(), BUS, BUS, "NameOwnerChanged", "/org/freedesktop/DBus", SECRETS_NAME, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
          const gchar* now = nullptr;
          g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &now);
          if (now != nullptr && now[0] != '\0') static_cast<SecretServiceWatch*>(self)->maybe_readable_();
        },
        this, nullptr));
    // A collection's "Locked" became false. Its other changes (an item
    // added or changed by any program) are no news here.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_.get(), SECRETS_NAME, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr, COLLECTION,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
          GVariant* changed = g_variant_get_child_value(parameters, 1);
          gboolean locked = TRUE;
          const bool unlocked = g_variant_lookup(changed, "Locked", "b", &locked) && !locked;
          g_variant_unref(changed);
          if (unlocked) static_cast<SecretServiceWatch*>(self)->maybe_readable_();
        },
        this, nullptr));
  }

  std::function<void()> maybe_readable_;
  tracker_macos::linux_system::dbus::Connection bus_;
  std::vector<guint> subscriptions_;
  // Last, so that its thread ends before the rest goes.
  tracker_macos::linux_system::dbus::Loop loop_;
};

}  // namespace

std::unique_ptr<KeyringWatch> watch_secret_service(std::function<void()> maybe_readable) {
  return std::make_unique<SecretServiceWatch>(std::move(maybe_readable));
}

}  // namespace quorvane_lib::credentials
