#pragma once
// A credential store held in memory, for tests of everything that keeps or
// reads the device's secrets. It can be told to refuse reads or writes the
// way a keyring does.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "apps/desktop/app/credentials/store.h"

namespace quorvane_lib::credentials {

class MemoryStore final : public CredentialStore {
 public:
  using Key = std::pair<std::string, std::string>;  // service, account

  std::expected<std::optional<std::string>, StoreError> get(std::string_view service,
                                                            std::string_view account) override;
  std::expected<void, StoreError> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override;
  std::expected<void, StoreError> remove(std::string_view service, std::string_view account) override;

  // From now on reads (or writes and deletes) fail with this text; none
  // lets them succeed again. Reads may fail as a locked keyring's do.
  void refuse_reads(std::optional<std::string> message, StoreErrorKind kind = StoreErrorKind::Failed);
  void refuse_writes(std::optional<std::string> message);

  std::map<Key, std::string> items() const;

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::optional<StoreError> read_refusal_;
  std::optional<std::string> write_refusal_;
};

}  // namespace quorvane_lib::credentials
