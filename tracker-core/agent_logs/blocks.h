#pragma once
// Room for what grows large while logs are read. A fresh page costs a fault
// at its first touch, and on the virtual machines the tracker often runs in
// a fault costs tens of microseconds: room of a few megabytes is taken from
// huge pages where the system offers them, which fault in once per 2 MiB.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tracker_core::agent_logs {

// Memory from malloc.
struct Free {
  void operator()(char* p) const { std::free(p); }
};
using Block = std::unique_ptr<char[], Free>;

inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// Room of the given size from malloc; from HUGE_PAGE_BYTES up, aligned to a
// huge page and backed by huge pages where the system offers them. Null when
// memory ran out.
Block block_of(std::size_t size);

// Room for a table that only grows: pieces that never move, handed out one
// after the other from blocks freed together at the end. A small table takes
// blocks of SMALL_BLOCK_BYTES; once it has taken SMALL_BYTES, it takes huge
// pages, at most one of them partly used.
class Pieces {
 public:
  static constexpr std::size_t SMALL_BLOCK_BYTES = std::size_t{32} << 10;
  static constexpr std::size_t SMALL_BYTES = std::size_t{256} << 10;

  // Room for size bytes aligned to align (at most malloc's alignment);
  // throws std::bad_alloc when memory ran out.
  char* take(std::size_t size, std::size_t align = 1);
  // The bytes of the blocks taken so far.
  std::size_t taken() const { return taken_; }

 private:
  std::vector<Block> blocks_;
  char* free_ = nullptr;  // in the last block
  std::size_t left_ = 0;  // of the last block
  std::size_t taken_ = 0;
};

}  // namespace tracker_core::agent_logs
