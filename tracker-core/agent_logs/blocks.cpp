#include "tracker-core/agent_logs/blocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace tracker_core::agent_logs {

Block block_of(std::size_t size) {
  if (size < HUGE_PAGE_BYTES) return Block(static_cast<char*>(std::malloc(size)));
  const std::size_t rounded = (size + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  Block block(static_cast<char*>(std::aligned_alloc(HUGE_PAGE_BYTES, rounded)));
  if (block) ::madvise(block.get(), rounded, MADV_HUGEPAGE);
  return block;
}

char* Pieces::take(std::size_t size, std::size_t align) {
  std::size_t pad = free_ ? (align - reinterpret_cast<std::uintptr_t>(free_) % align) % align : 0;
  if (!free_ || pad + size > left_) {
    const std::size_t block = taken_ < SMALL_BYTES ? SMALL_BLOCK_BYTES : HUGE_PAGE_BYTES;
    Block fresh = block_of(std::max(size, block));
    if (!fresh) throw std::bad_alloc();
    char* const at = fresh.get();
    blocks_.push_back(std::move(fresh));
    taken_ += std::max(size, block);
    // A piece bigger than a block has one of its own; the last block's
    // room stays for the next pieces.
    if (size >= block) return at;
    free_ = at;
    left_ = block;
    pad = 0;
  }
  char* const at = free_ + pad;
  free_ = at + size;
  left_ -= pad + size;
  return at;
}

}  // namespace tracker_core::agent_logs
