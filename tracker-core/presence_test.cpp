#include "tracker-core/presence.h"

#include <gtest/gtest.h>

#include <limits>

namespace tracker_core {
namespace {

using Ranges = std::vector<TimeRange>;
using Seconds = std::vector<std::int64_t>;

TEST(PresenceInput, BridgesAGapOfThirtySecondsAndNotOneMillisecondMore) {
  struct Case {
    std::int64_t second;
    Ranges want;
  } cases[] = {
      {31'000, {{1'000, 32'000}}},  // 30 000 ms between the end of one and the start of the next
      {31'001, {{31'001, 32'001}}},
      {45'000, {{45'000, 46'000}}},
  };
  for (const auto& c : cases) {
    Presence p;
    EXPECT_EQ(p.input(Seconds{0}), (Ranges{{0, 1'000}}));
    EXPECT_EQ(p.input(Seconds{c.second}), c.want) << c.second;
    EXPECT_EQ(p.last_present(), c.second);
  }
}

TEST(PresenceInput, BridgesBackwardsToALaterSecondAlreadySeen) {
  Presence p;
  p.input(Seconds{31'000});
  EXPECT_EQ(p.input(Seconds{0}), (Ranges{{0, 31'000}}));
  EXPECT_EQ(p.last_present(), 31'000) << "an older second does not move the last present second back";
}

TEST(PresenceInput, MergesSecondsGivenInAnyOrderAndIgnoresRepeats) {
  Presence p;
  EXPECT_EQ(p.input(Seconds{5'000, 3'000, 4'000, 3'000, 60'000}), (Ranges{{3'000, 6'000}, {60'000, 61'000}}));
  EXPECT_EQ(p.input(Seconds{4'000}), Ranges{});
  EXPECT_EQ(p.input(Seconds{}), Ranges{});
}

TEST(PresenceInput, ForgetsSecondsOlderThanTwoMinutesBeforeTheLastPresentSecond) {
  Presence p;
  p.input(Seconds{0, 1'000});
  p.input(Seconds{121'000});
  EXPECT_EQ(p.seen(), (std::set<std::int64_t>{1'000, 121'000}));
  // A forgotten second is new again.
  EXPECT_EQ(p.input(Seconds{0}), (Ranges{{0, 1'000}}));
}

TEST(PresenceDecidedUntil, HoldsBackAtTheLastPresentSecondWhileAGapMayStillBeBridged) {
  Presence p;
  p.input(Seconds{100'000});
  struct Case {
    std::int64_t now;
    std::int64_t want;
  } cases[] = {
      {110'000, 101'000},  // 10 s after: may still be bridged
      {132'999, 101'000},  // until = 131 000, a gap of exactly 30 s
      {133'000, 132'000},  // the gap can no longer be bridged
      {100'500, 99'000},   // nothing seen before until
  };
  for (const auto& c : cases) EXPECT_EQ(p.decided_until(c.now, std::nullopt), c.want) << c.now;

  // Later input that bridges the gap decides it.
  p.input(Seconds{120'000});
  EXPECT_EQ(p.decided_until(121'500, std::nullopt), 120'000);
}

TEST(PresenceDecidedUntil, LimitAndNegativeInstantsFloorToTheSecond) {
  Presence empty;
  EXPECT_EQ(empty.decided_until(10'500, std::nullopt), 9'000);
  EXPECT_EQ(empty.decided_until(10'500, 5'999), 5'000);
  EXPECT_EQ(empty.decided_until(10'500, 20'000), 9'000);
  EXPECT_EQ(empty.decided_until(-1, std::nullopt), -2'000);
  EXPECT_EQ(empty.decided_until(10'000, -1), -1'000);

  // At the ends of the range the second of the lowest instants starts below it.
  constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t HIGHEST = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(empty.decided_until(LOWEST + 500, std::nullopt), LOWEST);
  EXPECT_EQ(empty.decided_until(HIGHEST, LOWEST + 500), LOWEST);
  EXPECT_EQ(empty.decided_until(HIGHEST, std::nullopt), HIGHEST - 807 - 1'000);
}

TEST(PresenceReset, ForgetsEverything) {
  Presence p;
  p.input(Seconds{1'000});
  p.reset();
  EXPECT_EQ(p.last_present(), std::nullopt);
  EXPECT_TRUE(p.seen().empty());
}

}  // namespace
}  // namespace tracker_core
