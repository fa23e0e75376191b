#include "tracker-core/testing/poll.h"

#include <gtest/gtest.h>

#include <vector>

namespace tracker_core::testing {
namespace {

using namespace std::chrono_literals;

TEST(PollUntil, LooksAgainAfterEachStepBetweenAndGivesUpWhenTheTimeIsOver) {
  int looks = 0;
  std::vector<std::chrono::milliseconds> lefts;
  EXPECT_TRUE(poll_until([&] { return ++looks == 3; }, 30s, [&](std::chrono::milliseconds left) {
    lefts.push_back(left);
  }));
  EXPECT_EQ(looks, 3);
  ASSERT_EQ(lefts.size(), 2u) << "a step between two looks, none after the last";
  for (const auto left : lefts) EXPECT_TRUE(left > 0ms && left <= 30s) << left.count();

  int steps = 0;
  EXPECT_TRUE(poll_until([] { return true; }, 0ms, [&](auto) { ++steps; })) << "a condition that holds at once";
  EXPECT_FALSE(poll_until([] { return false; }, 0ms, [&](auto) { ++steps; }));
  EXPECT_EQ(steps, 0);
  EXPECT_FALSE(poll_until([] { return false; }, 20ms)) << "the pausing form gives up too";
}

}  // namespace
}  // namespace tracker_core::testing
