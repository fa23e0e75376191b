#include "tracker-macos/system/linux/proc.h"

#include <gtest/gtest.h>

namespace tracker_macos::linux_system::proc {
namespace {

TEST(ProcStat, FieldsCountFromTheLastParenthesis) {
  const std::string_view plain =
      "1234 (bash) S 1200 1234 1234 34816 1300 4194304 1 2 3 4 150 25 0 0 20 0 1 0 987654 10000 200";
  EXPECT_EQ(parse_stat(plain), (Stat{1200, 150, 25, 987654, 'S'}));

  const std::string_view odd =
      "77 (a) b (c) S) R 5 77 77 0 -1 4194560 1 2 3 4 9 8 0 0 20 0 1 0 42 10000 200";
  EXPECT_EQ(parse_stat(odd), (Stat{5, 9, 8, 42, 'R'}));
}

TEST(ProcStat, ShortOrMalformedTextIsNone) {
  EXPECT_EQ(parse_stat(""), std::nullopt);
  EXPECT_EQ(parse_stat("1 (x) S 0 1 1 0 -1 0 0 0 0 0 5 5"), std::nullopt);
  EXPECT_EQ(parse_stat("1 (x) S p 1 1 0 -1 0 0 0 0 0 5 5 0 0 20 0 1 0 9"), std::nullopt);
  EXPECT_EQ(parse_stat("1 (x) S 0 1 1 0 -1 0 0 0 0 0 -5 5 0 0 20 0 1 0 9"), std::nullopt);
  EXPECT_EQ(parse_stat("1 x S 0 1 1 0 -1 0 0 0 0 0 5 5 0 0 20 0 1 0 9"), std::nullopt);
  EXPECT_EQ(parse_stat("1 (x) SS 0 1 1 0 -1 0 0 0 0 0 5 5 0 0 20 0 1 0 9"), std::nullopt);
}

TEST(ProcStat, BootTime) {
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n"), 1'700'000'000);
  EXPECT_EQ(parse_boot_time("cpu 1\nbtime x\n"), std::nullopt);
  EXPECT_EQ(parse_boot_time("cpu 1\n"), std::nullopt);
}

}  // namespace
}  // namespace tracker_macos::linux_system::proc
