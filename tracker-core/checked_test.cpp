#include "tracker-core/checked.h"

#include <gtest/gtest.h>

namespace tracker_core::checked {
namespace {

constexpr auto I64MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto I64MIN = std::numeric_limits<std::int64_t>::min();
constexpr auto U64MAX = std::numeric_limits<std::uint64_t>::max();

TEST(Checked, Saturation) {
  EXPECT_EQ(sat_add(I64MAX, std::int64_t{1}), I64MAX);
  EXPECT_EQ(sat_add(I64MIN, std::int64_t{-1}), I64MIN);
  EXPECT_EQ(sat_sub(I64MIN, std::int64_t{1}), I64MIN);
  EXPECT_EQ(sat_sub(std::int64_t{0}, I64MIN), I64MAX);
  EXPECT_EQ(sat_add(U64MAX, std::uint64_t{5}), U64MAX);
  EXPECT_EQ(sat_sub(std::uint64_t{3}, std::uint64_t{5}), 0u);
  EXPECT_EQ(sat_mul(I64MAX, std::int64_t{-2}), I64MIN);
  EXPECT_EQ(sat_mul(std::int64_t{3}, std::int64_t{4}), 12);
  EXPECT_FALSE(add(I64MAX, std::int64_t{1}));
  EXPECT_EQ(mul(std::int64_t{86'400'000}, std::int64_t{2}), 172'800'000);
}

TEST(Checked, FloatToInteger) {
  EXPECT_EQ(clamp_float<std::int64_t>(1e300), I64MAX);
  EXPECT_EQ(clamp_float<std::int64_t>(-1e300), I64MIN);
  EXPECT_EQ(clamp_float<std::uint64_t>(-3.0), 0u);
  EXPECT_EQ(clamp_float<std::uint64_t>(18446744073709551616.0), U64MAX);
  EXPECT_EQ(clamp_float<std::int64_t>(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(clamp_float<std::int64_t>(std::numeric_limits<double>::infinity()), I64MAX);
  EXPECT_EQ(clamp_float<std::int32_t>(-2.9), -2);
  EXPECT_EQ((clamp_int<std::uint16_t>(std::int64_t{-1})), 0u);
  EXPECT_EQ((clamp_int<std::uint16_t>(std::int64_t{70000})), 65535u);
}

}  // namespace
}  // namespace tracker_core::checked

TEST(FloorDivision, RoundsTowardNegativeInfinity) {
  using tracker_core::checked::floor_div;
  using tracker_core::checked::floor_mod;
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t a, b, q, r;
  };
  for (const Case& c : {Case{7, 2, 3, 1}, Case{-7, 2, -4, 1}, Case{-8, 2, -4, 0}, Case{0, 1000, 0, 0},
                        Case{-1, 1000, -1, 999}, Case{MIN, 1000, MIN / 1000 - 1, 192},
                        Case{MAX, 1000, MAX / 1000, 807}}) {
    EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << " / " << c.b;
    EXPECT_EQ(floor_mod(c.a, c.b), c.r) << c.a << " % " << c.b;
  }
}
