#include "tracker-core/agent_logs/blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tracker_core::agent_logs {
namespace {

// Pieces of every kind, from small blocks and then from huge ones, pieces
// bigger than a block among them: each is aligned as asked and keeps what
// was written in it while the others are written.
TEST(Pieces, HandsOutRoomThatNeverOverlaps) {
  struct Ask {
    std::size_t size;
    std::size_t align;
  };
  const Ask asks[] = {{1, 1}, {7, 1}, {36'864, 8}, {24, 8}, {40'000, 1}, {16, 16},
                      {3 * HUGE_PAGE_BYTES, 8}, {5, 1}, {HUGE_PAGE_BYTES, 1}, {100, 8}};
  Pieces pieces;
  struct Given {
    char* at;
    std::size_t size;
    char fill;
  };
  std::vector<Given> given;
  // Enough rounds to pass the small blocks' share several times over.
  for (int round = 0; round < 40; ++round) {
    for (const Ask& ask : asks) {
      if (ask.size >= HUGE_PAGE_BYTES && round % 10 != 0) continue;
      char* at = pieces.take(ask.size, ask.align);
      ASSERT_NE(at, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % ask.align, 0u) << ask.size;
      const char fill = static_cast<char>('a' + given.size() % 26);
      std::memset(at, fill, ask.size);
      given.push_back({at, ask.size, fill});
    }
  }
  EXPECT_GT(pieces.taken(), Pieces::SMALL_BYTES);
  for (const Given& g : given) {
    const std::vector<char> want(g.size, g.fill);
    ASSERT_EQ(std::memcmp(g.at, want.data(), g.size), 0) << g.size;
  }
}

TEST(Blocks, HugeRoomIsAlignedToAHugePage) {
  const Block small = block_of(100);
  ASSERT_TRUE(small);
  const Block huge = block_of(HUGE_PAGE_BYTES + 1);
  ASSERT_TRUE(huge);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(huge.get()) % HUGE_PAGE_BYTES, 0u);
}

}  // namespace
}  // namespace tracker_core::agent_logs
