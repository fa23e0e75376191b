#include "tracker-core/requests.h"

#include <gtest/gtest.h>

#include <limits>

#include "tracker-core/engine_records.h"
#include "tracker-core/json.h"

namespace tracker_core {
namespace {

TEST(RequestTexts, RoundTripAndRejectOthers) {
  for (auto k : {RequestKind::ExtraBreak, RequestKind::Meeting}) EXPECT_EQ(parse_request_kind(to_text(k)), k);
  for (auto s : {RequestSource::Asked, RequestSource::Urgent, RequestSource::BreakPrompt, RequestSource::Logged})
    EXPECT_EQ(parse_request_source(to_text(s)), s);
  EXPECT_EQ(to_text(RequestSource::BreakPrompt), "break_prompt");
  EXPECT_FALSE(parse_request_kind("break"));
  EXPECT_FALSE(parse_request_source("Logged"));
  EXPECT_EQ(json::write(json::Out(RequestKind::ExtraBreak)), "\"extra_break\"");

  json::Document doc;
  RequestSource s{};
  std::string err;
  EXPECT_TRUE(read_json(*doc.parse("\"urgent\""), s, err));
  EXPECT_EQ(s, RequestSource::Urgent);
  EXPECT_FALSE(read_json(*doc.parse("\"later\""), s, err));
  EXPECT_FALSE(read_json(*doc.parse("1"), s, err));
}

TEST(FreeBreakLeft, CountsOnlyFreeBreaksOfToday) {
  constexpr std::int64_t day = 1'700'000'000'000;
  constexpr std::int64_t now = day + 5 * 3'600'000;
  auto brk = [](std::int64_t start, std::optional<std::int64_t> end, std::optional<std::string> request = {}) {
    return Break{"b", "s", start, end, std::move(request)};
  };
  struct Case {
    const char* name;
    std::vector<Break> breaks;
    std::uint32_t free_minutes;
    std::int64_t left;
    std::int64_t day_start = day;
  };
  const Case cases[] = {
      {"no breaks", {}, 30, 30 * 60'000},
      {"a closed break", {brk(day + 60'000, day + 11 * 60'000)}, 30, 20 * 60'000},
      {"a break with a request is not free time", {brk(day, day + 20 * 60'000, "r")}, 30, 30 * 60'000},
      {"an open break counts up to now", {brk(now - 5 * 60'000, std::nullopt)}, 30, 25 * 60'000},
      {"a break ending after now counts up to now", {brk(now - 5 * 60'000, now + 3'600'000)}, 30, 25 * 60'000},
      {"clipped to the day start", {brk(day - 10 * 60'000, day + 4 * 60'000)}, 30, 26 * 60'000},
      {"entirely before the day", {brk(day - 10 * 60'000, day - 60'000)}, 30, 30 * 60'000},
      {"never below 0", {brk(day, day + 40 * 60'000)}, 30, 0},
      {"no free minutes", {}, 0, 0},
      {"absurd instants saturate",
       {brk(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
        brk(day, std::numeric_limits<std::int64_t>::max())},
       30,
       0,
       std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(requests::free_break_left_ms(c.breaks, c.free_minutes, c.day_start, now), c.left);
  }
}

}  // namespace
}  // namespace tracker_core
