#include "apps/desktop/app/base/lock_order.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace quorvane_lib::base {
namespace {

std::vector<std::pair<Rank, Rank>>& seen() {
  static std::vector<std::pair<Rank, Rank>> v;
  return v;
}

void remember(Rank held, Rank taking) { seen().emplace_back(held, taking); }

// Records violations instead of aborting, for the length of a test.
struct LockOrderTest : ::testing::Test {
  void SetUp() override {
    seen().clear();
    previous_ = lock_order::set_violation_handler(&remember);
  }
  void TearDown() override { lock_order::set_violation_handler(previous_); }
  lock_order::ViolationHandler previous_ = nullptr;
};

TEST_F(LockOrderTest, TheTestsRunWithTheCheckOn) { EXPECT_TRUE(lock_order::checking()); }

TEST_F(LockOrderTest, NestingInOrderPasses) {
  Guarded<int> engine{Rank::Engine, 1};
  Guarded<int> store{Rank::Store, 2};
  Guarded<int> sync{Rank::SyncInfo, 3};
  {
    auto e = lock(engine);
    auto s = lock(store);
    auto i = lock(sync);
    EXPECT_EQ(*e + *s + *i, 6);
    EXPECT_EQ(lock_order::held_count(), 3u);
  }
  EXPECT_EQ(lock_order::held_count(), 0u);
  EXPECT_TRUE(seen().empty());
}

TEST_F(LockOrderTest, AWrongNestingIsCaughtBeforeItCanDeadlock) {
  Guarded<int> engine{Rank::Engine};
  Guarded<int> store{Rank::Store};
  Guarded<int> other_store{Rank::Store};
  {
    auto s = lock(store);
    auto e = lock(engine);
  }
  {
    auto s = lock(store);
    auto again = lock(other_store);  // two locks of one rank never nest
  }
  EXPECT_EQ(seen(), (std::vector<std::pair<Rank, Rank>>{{Rank::Store, Rank::Engine}, {Rank::Store, Rank::Store}}));
}

TEST_F(LockOrderTest, ReleasingOutOfOrderKeepsTheRecordRight) {
  Guarded<int> engine{Rank::Engine};
  Guarded<int> store{Rank::Store};
  Guarded<int> account{Rank::Account};
  auto e = lock(engine);
  auto s = lock(store);
  e.unlock();  // the engine goes first; the store is still held
  { auto a = lock(account); }
  { auto e2 = lock(engine); }  // taking the engine under the store is wrong
  EXPECT_EQ(seen(), (std::vector<std::pair<Rank, Rank>>{{Rank::Store, Rank::Engine}}));
}

TEST_F(LockOrderTest, EachThreadHasItsOwnRecord) {
  Guarded<int> engine{Rank::Engine};
  Guarded<int> store{Rank::Store};
  auto s = lock(store);
  std::thread other([&] {
    auto e = lock(engine);  // this thread holds nothing else
  });
  other.join();
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace quorvane_lib::base
