#include "apps/desktop/app/credentials/testing/memory_store.h"

namespace quorvane_lib::credentials {

std::expected<std::optional<std::string>, StoreError> MemoryStore::get(std::string_view service,
                                                                       std::string_view account) {
  std::lock_guard lock(mutex_);
  if (read_refusal_) return std::unexpected(*read_refusal_);
  const auto it = items_.find(Key(service, account));
  if (it == items_.end()) return std::optional<std::string>();
  return it->second;
}

std::expected<void, StoreError> MemoryStore::set(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (write_refusal_) return std::unexpected(StoreError{*write_refusal_});
  items_.insert_or_assign(Key(service, account), std::string(secret));
  return {};
}

std::expected<void, StoreError> MemoryStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (write_refusal_) return std::unexpected(StoreError{*write_refusal_});
  items_.erase(Key(service, account));
  return {};
}

void MemoryStore::refuse_reads(std::optional<std::string> message, StoreErrorKind kind) {
  std::lock_guard lock(mutex_);
  read_refusal_.reset();
  if (message) read_refusal_ = StoreError{std::move(*message), kind};
}

void MemoryStore::refuse_writes(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  write_refusal_ = std::move(message);
}

std::map<MemoryStore::Key, std::string> MemoryStore::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

}  // namespace quorvane_lib::credentials
