#include "apps/desktop/app/credentials/credentials.h"

#include <atomic>

#include "tracker-core/log.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::credentials {
namespace {

constexpr std::string_view LOG_TARGET = "quorvane_lib::credentials";

// Installed before other threads start; atomic all the same so that a test
// installing a new store never races a reader.
std::atomic<std::shared_ptr<CredentialStore>> current_store;

std::shared_ptr<CredentialStore> store() { return current_store.load(); }

StoreError no_store() { return StoreError{"the keyring is not available"}; }

std::optional<std::string> read(CredentialStore& s, std::string_view service, std::string_view account) {
  auto secret = s.get(service, account);
  if (!secret) return std::nullopt;
  return std::move(*secret);
}

}  // namespace

void init() {
  auto opened = open_secret_service();
  if (opened.unreachable) tracker_core::log::error(LOG_TARGET, "Keychain unavailable: " + opened.unreachable->message);
  install(std::move(opened.store));
}

void install(std::shared_ptr<CredentialStore> store) {
  current_store.store(store);
  // A device token under the earlier name is never used again: the user
  // signs in anew rather than carrying it over.
  if (store) (void)store->remove(OLD_SERVICE, DEVICE_TOKEN_ACCOUNT);
}

std::optional<std::string> load() { return read_token().value_or(std::nullopt); }

std::expected<std::optional<std::string>, StoreError> read_token() {
  const auto s = store();
  if (!s) return std::unexpected(no_store());
  return s->get(SERVICE, DEVICE_TOKEN_ACCOUNT);
}

std::expected<void, std::string> save(std::string_view token) {
  const auto s = store();
  auto stored = s ? s->set(SERVICE, DEVICE_TOKEN_ACCOUNT, token) : std::unexpected(no_store());
  if (!stored) return std::unexpected("Couldn't save the sign-in on this PC: " + stored.error().message);
  return {};
}

std::expected<void, StoreError> delete_token() {
  const auto s = store();
  if (!s) return std::unexpected(no_store());
  return s->remove(SERVICE, DEVICE_TOKEN_ACCOUNT);
}

std::string trust_account(std::string_view email) {
  return "device-trust:" + tracker_core::unicode::lower(tracker_core::unicode::trim(email));
}

std::optional<std::string> load_trust(std::string_view email) {
  const auto s = store();
  if (!s) return std::nullopt;
  const std::string account = trust_account(email);
  if (auto token = read(*s, SERVICE, account)) return token;
  // Kept until a sign-in that gets a device token deletes it.
  return read(*s, OLD_SERVICE, account);
}

void save_trust(std::string_view email, std::string_view token) {
  const auto s = store();
  auto stored = s ? s->set(SERVICE, trust_account(email), token) : std::unexpected(no_store());
  if (!stored) tracker_core::log::warn(LOG_TARGET, "Couldn't remember this PC: " + stored.error().message);
}

void forget_old_trust(std::string_view email) {
  if (const auto s = store()) (void)s->remove(OLD_SERVICE, trust_account(email));
}

}  // namespace quorvane_lib::credentials
