#pragma once
// The device's secrets in the system keyring: the device token that
// authenticates every call to the service, and per e-mail address the
// device-trust token that spares the second sign-in factor. Nothing else in
// the program keeps either token, and neither is ever logged.
//
// Reads answer none on any failure; saving the device token reports its
// failure, as a text for the user, deleting it reports why it is still
// there, and read_token tells a keyring that holds no token from one that
// cannot be read.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/app/credentials/store.h"

namespace quorvane_lib::credentials {

inline constexpr std::string_view SERVICE = "Quorvane";
// The service name the program used before; its entries are cleared away.
inline constexpr std::string_view OLD_SERVICE = "Vintrel";
inline constexpr std::string_view DEVICE_TOKEN_ACCOUNT = "device-token";

// Installs the user's keyring as the process-wide store and deletes the
// earlier service's device token. Runs once at start, before any thread that
// uses the other operations exists. A keyring that can't be reached then is
// logged, and is used as soon as it answers: the store is made all the same.
void init();
// The same with a given store, for tests; none leaves no store, so that
// every later read fails.
void install(std::shared_ptr<CredentialStore> store);

std::optional<std::string> load();
// The device token; none when the keyring holds none. A keyring that cannot
// be read (locked, refusing, or not available) is a failure: it says nothing
// of whether a token is there.
std::expected<std::optional<std::string>, StoreError> read_token();
// Stores the device token, replacing any earlier one; on failure, the text
// for the user.
std::expected<void, std::string> save(std::string_view token);
// Deletes the device token; a missing token is no failure. A keyring that
// can't delete it (locked, refusing, not available) is one, which only a
// sign-out heeds: the token could still sign this computer in.
std::expected<void, StoreError> delete_token();

// "device-trust:" and the e-mail trimmed and lower-cased.
std::string trust_account(std::string_view email);
// The e-mail's trust token, else the one kept under the earlier service.
std::optional<std::string> load_trust(std::string_view email);
// A failure is logged; the caller goes on without it.
void save_trust(std::string_view email, std::string_view token);
// Deletes the e-mail's trust token of the earlier service only.
void forget_old_trust(std::string_view email);

}  // namespace quorvane_lib::credentials
