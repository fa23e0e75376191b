#include "tracker-core/ids.h"

#include <gtest/gtest.h>

#include <set>

namespace tracker_core {
namespace {

TEST(Ids, V7CarriesItsTimeAndSortsByIt) {
  const std::int64_t t = 1'717'200'000'123;
  const std::string a = uuid_v7(t).text();
  const std::string b = uuid_v7(t + 1).text();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '7');
  EXPECT_TRUE(a[19] == '8' || a[19] == '9' || a[19] == 'a' || a[19] == 'b');
  EXPECT_EQ(uuid_v7_time_ms(a), t);
  EXPECT_LT(a, b);
  EXPECT_EQ(a, Uuid::parse(a)->text());
}

TEST(Ids, V4IsRandomAndLowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = uuid_v4().text();
    EXPECT_EQ(id[14], '4');
    for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'Z');
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Ids, TimeOfOtherTextsIsNone) {
  EXPECT_FALSE(uuid_v7_time_ms(uuid_v4().text()));
  EXPECT_FALSE(uuid_v7_time_ms("not an id"));
  EXPECT_FALSE(uuid_v7_time_ms("0190a0b0-c0d0-70e0-80f0-00000000000g"));
  EXPECT_FALSE(uuid_v7_time_ms("0190a0b0c0d070e080f0000000000000"));
  EXPECT_EQ(uuid_v7_time_ms("0190A0B0-C0D0-70E0-80F0-000000000000"), 0x0190a0b0c0d0);
}

TEST(Ids, OutOfRangeTimesClamp) {
  EXPECT_EQ(uuid_v7_time_ms(uuid_v7(-5).text()), 0);
  EXPECT_EQ(uuid_v7_time_ms(uuid_v7(INT64_MAX).text()), (std::int64_t{1} << 48) - 1);
}

TEST(Ids, CountingIdsAreValidAndDistinct) {
  CountingIds ids;
  const auto a = ids.new_v7(1000);
  const auto b = ids.new_v7(1000);
  EXPECT_NE(a, b);
  EXPECT_EQ(uuid_v7_time_ms(a), 1000);
  EXPECT_EQ(Uuid::parse(ids.new_v4())->version(), 4u);
}

}  // namespace
}  // namespace tracker_core
