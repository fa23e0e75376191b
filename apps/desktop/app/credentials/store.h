#pragma once
// Where the device's secrets are kept: generic password items named by a
// service and an account. The system keyring serves the program; tests use
// the in-memory store or a keyring started for them.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane_lib::credentials {

// Why the keyring could not do what was asked. A locked keyring is told
// apart: it still holds its items and opens again when the person unlocks it.
enum class StoreErrorKind : std::uint8_t { Failed, Locked };

struct StoreError {
  std::string message;
  StoreErrorKind kind = StoreErrorKind::Failed;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The item's secret; none when there is no such item. A keyring that is
  // locked is a failure, not an absent item, and is never asked to unlock:
  // reads run in the background, where no prompt may pop up.
  virtual std::expected<std::optional<std::string>, StoreError> get(std::string_view service,
                                                                    std::string_view account) = 0;
  // Adds the item, or replaces the secret of the one that exists.
  virtual std::expected<void, StoreError> set(std::string_view service, std::string_view account,
                                              std::string_view secret) = 0;
  // Deletes the item; a missing item is no failure. An item a locked
  // keyring keeps is a failure: it is still there.
  virtual std::expected<void, StoreError> remove(std::string_view service, std::string_view account) = 0;
};

// The user's default keyring through the freedesktop Secret Service on the
// session bus, and why it could not be reached as the store was made (none
// when it answered). The store is made either way: a call without a
// connection makes one, so a keyring that starts after the program (a login
// that starts the program first) is used as soon as it is there, as is one
// started anew after it ended.
struct OpenedKeyring {
  std::shared_ptr<CredentialStore> store;
  std::optional<StoreError> unreachable;
};
OpenedKeyring open_secret_service();

// Tells `maybe_readable` whenever the keyring may have become readable: the
// Secret Service took its name on the session bus (it started late, or
// anew), or one of its collections was unlocked. Told on a thread of the
// watch's own until the watch is dropped; without a session bus, never.
class KeyringWatch {
 public:
  virtual ~KeyringWatch() = default;
};
std::unique_ptr<KeyringWatch> watch_secret_service(std::function<void()> maybe_readable);

}  // namespace quorvane_lib::credentials
