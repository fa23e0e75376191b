#pragma once
// Values by text key for the token counter, which meets a new key with nearly
// every usage it counts (a running total's key changes with the total). The
// keys lie end to end in one buffer and the table holds only indexes, so a
// new key costs no allocation of its own and a lookup touches two cache lines
// rather than a list node and a string.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tracker_core::agent_logs {

template <class V>
class KeyTable {
  static_assert(std::is_trivially_destructible_v<V>, "pieces are given back without destroying their values");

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
  // The pieces of a table past its first few are carved from blocks of huge
  // pages where the system offers them: a 4 KB page faulted in costs tens of
  // microseconds on a virtual machine, and a large table fills hundreds. A
  // small table keeps to the allocator's pieces.
  static constexpr std::size_t SMALL_PIECES = 4;
  static constexpr std::size_t HUGE_BLOCK_BYTES = std::size_t{2} << 20;
  // Slots of this many bytes and more lie in huge pages too.
  static constexpr std::size_t HUGE_SLOTS_BYTES = std::size_t{64} << 10;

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

  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  using Memory = std::unique_ptr<char, Free>;

  // Room for a piece, aligned for an entry.
  char* piece_room(std::size_t bytes) {
    static_assert(alignof(Entry) <= alignof(std::max_align_t));
    bytes = (bytes + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    if (pieces_made_++ < SMALL_PIECES || bytes > HUGE_BLOCK_BYTES / 4) return keep(std::malloc(bytes));
    if (block_left_ < bytes) {
      memory_.push_back(huge_room(HUGE_BLOCK_BYTES));
      block_at_ = memory_.back().get();
      block_left_ = HUGE_BLOCK_BYTES;
    }
    char* at = block_at_;
    block_at_ += bytes;
    block_left_ -= bytes;
    return at;
  }
  char* keep(void* room) {
    Memory kept(static_cast<char*>(room));
    if (!kept) throw std::bad_alloc();
    memory_.push_back(std::move(kept));
    return memory_.back().get();
  }

  // Room for so many huge blocks, aligned to them and backed by huge pages
  // where the system offers them.
  static Memory huge_room(std::size_t bytes) {
    Memory room(static_cast<char*>(std::aligned_alloc(HUGE_BLOCK_BYTES, bytes)));
    if (!room) throw std::bad_alloc();
    ::madvise(room.get(), bytes, MADV_HUGEPAGE);
    return room;
  }

  // count empty slots. Growing places every entry afresh without reading
  // the old slots, so huge pages once taken are reused while they have room.
  void empty_slots(std::size_t count) {
    if (count > slot_room_) {
      const std::size_t bytes = count * sizeof(Slot);
      if (bytes < HUGE_SLOTS_BYTES) {
        Memory room(static_cast<char*>(std::malloc(bytes)));
        if (!room) throw std::bad_alloc();
        slot_memory_ = std::move(room);
        slot_room_ = count;
      } else {
        const std::size_t rounded = (bytes + HUGE_BLOCK_BYTES - 1) / HUGE_BLOCK_BYTES * HUGE_BLOCK_BYTES;
        slot_memory_ = huge_room(rounded);
        slot_room_ = rounded / sizeof(Slot);
      }
      slots_ = reinterpret_cast<Slot*>(slot_memory_.get());
    }
    std::uninitialized_fill_n(slots_, count, Slot{});
    slot_count_ = count;
  }

  std::size_t index_of(std::string_view key, Add add) {
    if (slot_count_ == 0) {
      if (add == Add::No) return NONE;
      empty_slots(64);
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
    if (i % ENTRIES_PER_PIECE == 0) {
      auto* piece = reinterpret_cast<Entry*>(piece_room(ENTRIES_PER_PIECE * sizeof(Entry)));
      std::uninitialized_value_construct_n(piece, ENTRIES_PER_PIECE);
      entries_.push_back(piece);
    }
    entry(i) = Entry{kept(key), hash, V{}};
    // At most half full: probes stay short.
    if (size_ * 2 > slot_count_) grow();
    else place(i);
    return i;
  }

  // A copy of the key in the key pieces.
  std::string_view kept(std::string_view key) {
    if (keys_.empty() || key_piece_bytes_ - key_used_ < key.size()) {
      key_piece_bytes_ = std::max(KEY_PIECE_BYTES, key.size());
      keys_.push_back(piece_room(key_piece_bytes_));
      key_used_ = 0;
    }
    char* at = keys_.back() + key_used_;
    if (!key.empty()) std::memcpy(at, key.data(), key.size());
    key_used_ += key.size();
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
    empty_slots(slot_count_ * 2);
    for (std::size_t i = 0; i < size_; ++i) place(i);
  }

  Slot* slots_ = nullptr;
  std::size_t slot_count_ = 0;
  Memory slot_memory_;
  std::size_t slot_room_ = 0;  // slots the memory holds
  std::vector<Entry*> entries_;  // pieces
  std::size_t size_ = 0;
  std::vector<char*> keys_;  // pieces
  std::size_t key_piece_bytes_ = 0;  // of the last key piece
  std::size_t key_used_ = 0;         // of the last key piece
  // Every piece's room, or the block it was carved from.
  std::vector<Memory> memory_;
  std::size_t pieces_made_ = 0;
  char* block_at_ = nullptr;  // the rest of the last block
  std::size_t block_left_ = 0;
};

}  // namespace tracker_core::agent_logs
