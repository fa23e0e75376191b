// The keyring through libsecret. Items carry the service and account as
// attributes; attribute values are kept as unsalted hashes on disk, so
// nothing secret goes into them, and the label holds only the names.

#include <libsecret/secret.h>

#include <mutex>

#include "apps/desktop/app/credentials/store.h"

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

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(SecretService* service) : service_(service) {}
  ~SecretServiceStore() override { g_object_unref(service_); }
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  std::expected<std::optional<std::string>, StoreError> get(std::string_view service,
                                                            std::string_view account) override {
    const std::string svc(service), acct(account);
    const Attributes attrs(svc, acct);
    std::lock_guard lock(mutex_);
    ErrorSlot err;
    SecretValue* value = secret_service_lookup_sync(service_, schema(), attrs.get(), nullptr, &err.error);
    if (err.error) return std::unexpected(err.take("the keyring refused the read"));
    if (value) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string secret(bytes, length);
      secret_value_unref(value);
      return secret;
    }
    // A locked keyring also answers "nothing"; an item that is there but
    // locked must not read as a missing token.
    if (has_locked_item(attrs)) return std::unexpected(StoreError{"the keyring is locked", StoreErrorKind::Locked});
    return std::optional<std::string>();
  }

  std::expected<void, StoreError> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
    const std::string svc(service), acct(account);
    const std::string label = svc + ": " + acct;
    const Attributes attrs(svc, acct);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::lock_guard lock(mutex_);
    ErrorSlot err;
    const gboolean ok = secret_service_store_sync(service_, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), value, nullptr, &err.error);
    secret_value_unref(value);
    if (!ok) return std::unexpected(err.take("the keyring refused to store the item"));
    return {};
  }

  std::expected<void, StoreError> remove(std::string_view service, std::string_view account) override {
    const std::string svc(service), acct(account);
    const Attributes attrs(svc, acct);
    std::lock_guard lock(mutex_);
    ErrorSlot err;
    // False without an error: there was nothing to delete.
    secret_service_clear_sync(service_, schema(), attrs.get(), nullptr, &err.error);
    if (err.error) return std::unexpected(err.take("the keyring refused the delete"));
    return {};
  }

 private:
  bool has_locked_item(const Attributes& attrs) {
    ErrorSlot err;
    GList* items = secret_service_search_sync(service_, schema(), attrs.get(), SECRET_SEARCH_ALL, nullptr, &err.error);
    bool locked = false;
    for (GList* it = items; it; it = it->next) locked = locked || secret_item_get_locked(SECRET_ITEM(it->data));
    g_list_free_full(items, g_object_unref);
    return locked;
  }

  SecretService* service_;
  // Calls go one at a time, whichever thread makes them.
  std::mutex mutex_;
};

}  // namespace

std::expected<std::shared_ptr<CredentialStore>, StoreError> open_secret_service() {
  ErrorSlot err;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err.error);
  if (!service) return std::unexpected(err.take("the Secret Service could not be reached"));
  return std::make_shared<SecretServiceStore>(service);
}

}  // namespace quorvane_lib::credentials
