#include "tracker-core/human.h"

#include <gtest/gtest.h>

namespace tracker_core {
namespace {

using Seconds = std::vector<std::int64_t>;
constexpr std::int64_t L = 1'700'000'000'000;  // the last real input

TEST(JudgedCounted, PointerAndSingleKeysStopCountingFifteenMinutesAfterTheLastRealInput) {
  Judged j;
  j.seconds = {L + 900'000, L + 900'001, L + 950'000};
  j.single = {L + 900'000, L + 900'001, L + 950'000};
  j.pointer = {L + 899'000, L + 900'000, L + 901'000, L + 902'000};
  std::int64_t last_input = L;
  const auto c = j.counted(last_input);
  EXPECT_EQ(c.seconds, (Seconds{L + 899'000, L + 900'000}));
  EXPECT_EQ(c.first_uncounted_single, L + 900'001);
  EXPECT_EQ(c.first_uncounted_pointer, L + 901'000);
  EXPECT_EQ(last_input, L) << "neither kind advances the last real input";
}

TEST(JudgedCounted, RealInputInTheSameTickRenewsTheAllowance) {
  Judged j;
  j.seconds = {L + 1'000'000, L + 2'000'000, L + 2'500'000};
  j.single = {L + 2'500'000};
  j.pointer = {L + 950'000, L + 1'000'000, L + 1'900'000, L + 2'000'000 + 900'001};
  std::int64_t last_input = L;
  const auto c = j.counted(last_input);
  // The pointer second that shares an instant with real input comes after it.
  EXPECT_EQ(c.seconds, (Seconds{L + 1'000'000, L + 1'900'000, L + 2'000'000, L + 2'500'000}));
  EXPECT_EQ(c.first_uncounted_pointer, L + 950'000);
  EXPECT_EQ(c.first_uncounted_single, std::nullopt);
  EXPECT_EQ(last_input, L + 2'000'000);
}

TEST(JudgedCounted, LastInputNeverMovesBack) {
  Judged j;
  j.seconds = {L - 5'000};
  std::int64_t last_input = L;
  EXPECT_EQ(j.counted(last_input).seconds, (Seconds{L - 5'000}));
  EXPECT_EQ(last_input, L);
}

}  // namespace
}  // namespace tracker_core
