#pragma once
// Values by text key for the token counter, which meets a new key with nearly
// every usage it counts (a running total's key changes with the total). The
// keys lie end to end in one buffer and the table holds only indexes, so a
// new key costs no allocation of its own and a lookup touches two cache lines
// rather than a list node and a string. Entries and keys take their room from
// Pieces (blocks.h): a table that grew big, as one catching up on months of
// running totals, faults in huge pages rather than a page per few dozen keys.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tracker-core/agent_logs/blocks.h"

namespace tracker_core::agent_logs {

template <class V>
class KeyTable {
  // The room of entries is given back whole, without running destructors.
  static_assert(std::is_trivially_destructible_v<V>);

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
  // nothing.
  static constexpr std::size_t ENTRIES_PER_PIECE = 512;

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
    if (slot_count_ == 0) {
      if (add == Add::No) return NONE;
      set_slots(64);
    }
    const std::size_t hash = std::hash<std::string_view>{}(key);
    const std::uint32_t tag = tag_of(hash);
    const std::size_t mask = slot_count_ - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot s = slots_[at];
      if (s.entry == 0) break;
      if (s.tag == tag && entry(s.entry - 1).key == key) return s.entry - 1;
    }
    if (add == Add::No) return NONE;
    const std::size_t i = size_++;
    if (i % ENTRIES_PER_PIECE == 0)
      entries_.push_back(reinterpret_cast<Entry*>(pieces_.take(ENTRIES_PER_PIECE * sizeof(Entry), alignof(Entry))));
    new (&entry(i)) Entry{kept(key), hash, V{}};
    // At most half full: probes stay short.
    if (size_ * 2 > slot_count_) grow();
    else place(i);
    return i;
  }

  // A copy of the key, right after the last one.
  std::string_view kept(std::string_view key) {
    if (key.empty()) return {};
    char* at = pieces_.take(key.size());
    std::memcpy(at, key.data(), key.size());
    return {at, key.size()};
  }

  void place(std::size_t index) {
    const std::size_t mask = slot_count_ - 1;
    const std::size_t hash = entry(index).hash;
    std::size_t at = hash & mask;
    while (slots_[at].entry != 0) at = (at + 1) & mask;
    slots_[at] = Slot{static_cast<std::uint32_t>(index + 1), tag_of(hash)};
  }

  void grow() {
    set_slots(slot_count_ * 2);
    for (std::size_t i = 0; i < size_; ++i) place(i);
  }

  // The slots, all empty; room for more than a few thousand is that of a
  // huge page or more, kept as the table grows: every entry is placed again
  // from its hash, so growing needs no copy of the old slots.
  void set_slots(std::size_t count) {
    if (count > slot_room_) {
      std::size_t bytes = count * sizeof(Slot);
      if (bytes >= HUGE_SLOTS_FROM_BYTES) bytes = std::max(bytes, HUGE_PAGE_BYTES);
      Block room = block_of(bytes);
      if (!room) throw std::bad_alloc();
      slot_block_ = std::move(room);
      slot_room_ = bytes / sizeof(Slot);
    }
    slots_ = reinterpret_cast<Slot*>(slot_block_.get());
    slot_count_ = count;
    std::fill_n(slots_, count, Slot{});
  }
  static constexpr std::size_t HUGE_SLOTS_FROM_BYTES = std::size_t{64} << 10;

  Slot* slots_ = nullptr;  // slot_count_ of them, a power of two
  std::size_t slot_count_ = 0;
  std::size_t slot_room_ = 0;
  Block slot_block_;
  std::vector<Entry*> entries_;  // pieces of ENTRIES_PER_PIECE
  std::size_t size_ = 0;
  Pieces pieces_;  // the entries' room and the keys
};

}  // namespace tracker_core::agent_logs
