#pragma once
// Values by text key for the token counter, which meets a new key with nearly
// every usage it counts (a running total's key changes with the total). The
// keys lie end to end in one buffer and the table holds only indexes, so a
// new key costs no allocation of its own and a lookup touches two cache lines
// rather than a list node and a string.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tracker_core::agent_logs {

template <class V>
class KeyTable {
 public:
  // The value under the key; a value-initialised one, added, when new.
  V& operator[](std::string_view key) { return entry(index_of(key, Add::Yes)).value; }
  // The value under the key; none when absent.
  V* find(std::string_view key) {
    const std::size_t i = index_of(key, Add::No);
    return i == NONE ? nullptr : &entry(i).value;
  }
  bool contains(std::string_view key) const { return const_cast<KeyTable*>(this)->find(key) != nullptr; }
  std::size_t size() const { return size_; }

 private:
  enum class Add : std::uint8_t { No, Yes };
  static constexpr std::size_t NONE = ~std::size_t{0};
  // Entries and keys are kept in pieces that never move: growing copies
  // nothing, and a piece stays below the size the allocator maps afresh (and
  // faults in page by page) for each allocation.
  static constexpr std::size_t ENTRIES_PER_PIECE = 512;
  static constexpr std::size_t KEY_PIECE_BYTES = std::size_t{32} << 10;

  struct Entry {
    std::string_view key;  // in a key piece
    std::size_t hash;
    V value;
  };
  // An entry's index plus one (0 for an empty slot) and its hash's upper
  // bits, which spare most comparisons of keys that only share a slot.
  struct Slot {
    std::uint32_t entry = 0;
    std::uint32_t tag = 0;
  };

  static std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  Entry& entry(std::size_t i) { return entries_[i / ENTRIES_PER_PIECE][i % ENTRIES_PER_PIECE]; }

  std::size_t index_of(std::string_view key, Add add) {
    if (slots_.empty()) {
      if (add == Add::No) return NONE;
      slots_.resize(64);
    }
    const std::size_t hash = std::hash<std::string_view>{}(key);
    const std::uint32_t tag = tag_of(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot s = slots_[at];
      if (s.entry == 0) break;
      if (s.tag == tag && entry(s.entry - 1).key == key) return s.entry - 1;
    }
    if (add == Add::No) return NONE;
    const std::size_t i = size_++;
    if (i % ENTRIES_PER_PIECE == 0) entries_.push_back(std::make_unique<Entry[]>(ENTRIES_PER_PIECE));
    entry(i) = Entry{kept(key), hash, V{}};
    // At most half full: probes stay short.
    if (size_ * 2 > slots_.size()) grow();
    else place(i);
    return i;
  }

  // A copy of the key in the key pieces.
  std::string_view kept(std::string_view key) {
    if (keys_.empty() || key_piece_bytes_ - key_used_ < key.size()) {
      key_piece_bytes_ = std::max(KEY_PIECE_BYTES, key.size());
      keys_.push_back(std::make_unique_for_overwrite<char[]>(key_piece_bytes_));
      key_used_ = 0;
    }
    char* at = keys_.back().get() + key_used_;
    if (!key.empty()) std::memcpy(at, key.data(), key.size());
    key_used_ += key.size();
    return {at, key.size()};
  }

  void place(std::size_t index) {
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = entry(index).hash;
    std::size_t at = hash & mask;
    while (slots_[at].entry != 0) at = (at + 1) & mask;
    slots_[at] = Slot{static_cast<std::uint32_t>(index + 1), tag_of(hash)};
  }

  void grow() {
    slots_.assign(slots_.size() * 2, Slot{});
    for (std::size_t i = 0; i < size_; ++i) place(i);
  }

  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Entry[]>> entries_;
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<char[]>> keys_;
  std::size_t key_piece_bytes_ = 0;  // of the last key piece
  std::size_t key_used_ = 0;         // of the last key piece
};

}  // namespace tracker_core::agent_logs
