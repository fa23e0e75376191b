#include "tracker-macos/mac_impl/skips.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tracker-core/testing/logged.h"

namespace tracker_macos::mac_impl::skips {
namespace {

constexpr std::int64_t MINUTE_NS = 60'000'000'000;

// A stretch without screenshots counts the time they were wanted: not a
// break, not time away, not the night between two days of work.
TEST(Skips, AStretchLastsOnlyWhileScreenshotsAreWanted) {
  Record record;
  const auto said = [&record](std::int64_t minute) { return stopped(record.tally(), minute * MINUTE_NS); };
  record.wanted(true, 0);
  record.skipped(Cause::Bus, 0);
  record.wanted(true, 4 * MINUTE_NS);
  record.wanted(false, 4 * MINUTE_NS);  // a break
  EXPECT_EQ(record.tally().lasted_ns(60 * MINUTE_NS), 4 * MINUTE_NS);
  EXPECT_FALSE(said(60));
  record.wanted(true, 60 * MINUTE_NS);
  record.skipped(Cause::Bus, 61 * MINUTE_NS);
  EXPECT_FALSE(said(65)) << "9 minutes wanted";
  EXPECT_EQ(said(67), "No screenshots for 11 minutes: the accessibility bus doesn't answer");

  // Work ends: the next day's first skip starts a stretch of its own.
  record.work_ended();
  EXPECT_FALSE(said(67));
  record.wanted(true, 900 * MINUTE_NS);
  EXPECT_FALSE(said(901)) << "no skip yet";
  record.skipped(Cause::Switch, 901 * MINUTE_NS);
  EXPECT_FALSE(said(905));
  EXPECT_EQ(record.tally().counts[std::size_t(Cause::Bus)], 2u) << "the counts stay";

  // A screenshot taken ends a stretch too.
  record.taken(906 * MINUTE_NS);
  EXPECT_FALSE(said(1000));
  EXPECT_FALSE(record.tally().last);
}

// The stretch runs from the last screenshot, whatever the causes of the
// skips since, and names the minutes since then; it is told as soon as it
// lasted ten wanted minutes, once.
TEST(Skips, AStretchCountsFromTheLastScreenshot) {
  Record record;
  const auto said = [&record](std::int64_t minute) { return stopped(record.tally(), minute * MINUTE_NS); };
  const std::string log = tracker_core::testing::logged([&] {
    record.wanted(true, 0);
    record.taken(2 * MINUTE_NS);
    EXPECT_FALSE(said(13)) << "nothing skipped since the screenshot";
    record.skipped(Cause::Typing, 5 * MINUTE_NS);
    EXPECT_FALSE(said(11));
    record.skipped(Cause::Bus, 9 * MINUTE_NS);
    record.wanted(true, 12 * MINUTE_NS);
    EXPECT_EQ(said(12), "No screenshots for 10 minutes: " + std::string(words(Cause::Bus)));
    record.wanted(true, 13 * MINUTE_NS);
    record.skipped(Cause::FieldSearch, 13 * MINUTE_NS);
    EXPECT_EQ(said(14), "No screenshots for 12 minutes: " + std::string(words(Cause::FieldSearch)));
  });
  const std::string told = "[WARN] No screenshots for 10 minutes: " + std::string(words(Cause::Bus));
  const auto at = log.find(told);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("[WARN] No screenshots", at + 1), std::string::npos) << "told once: " << log;
}

// What became of a browser window looked for on the accessibility bus is
// told as it happened: the bus not answering, the browser not on it, the
// window not among the browser's; each under its own key, and in the
// person's words when screenshots stopped.
TEST(Skips, ABrowserWindowNotReadIsToldByWhatHappened) {
  struct Case {
    Cause cause;
    std::string_view key;
    std::string_view told;
  } cases[] = {
      {Cause::Bus, "accessibilityBus", "the accessibility bus doesn't answer"},
      {Cause::OffBus, "browserOffBus",
       "a browser isn't on the accessibility bus (one started before the accessibility switch was on must be "
       "restarted)"},
      {Cause::Unlisted, "browserWindowNotFound",
       "a browser window isn't found among its browser's windows on the accessibility bus"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key(c.cause), c.key);
    Record record;
    record.skipped(c.cause, 0);
    EXPECT_EQ(stopped(record.tally(), 10 * MINUTE_NS), "No screenshots for 10 minutes: " + std::string(c.told));
  }
}

// A failed capture is the same every time: logged once per stretch, with
// the failure's own warning, but each one counted, and told like any other
// once it went on long enough.
TEST(Skips, FailedCapturesAreLoggedOncePerStretchAndCountedEachTime) {
  struct Case {
    Cause cause;
    std::string warning;
  } cases[] = {
      {Cause::NoPicture, ""},
      {Cause::Unsaved, "Screenshot couldn't be saved as JPEG: Maximum supported image dimension is 65500 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(words(c.cause));
    Record record;
    const std::string log = tracker_core::testing::logged([&] {
      for (int minute = 0; minute <= 12; ++minute) record.skipped(c.cause, minute * MINUTE_NS, c.warning);
      record.skipped(Cause::Bus, 12 * MINUTE_NS);
      record.skipped(Cause::Bus, 13 * MINUTE_NS);
      record.taken(13 * MINUTE_NS);
      record.skipped(c.cause, 14 * MINUTE_NS, c.warning);
    });
    const auto times = [&log](const std::string& line) {
      std::size_t n = 0;
      for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
      return n;
    };
    const std::string skipped = "Screenshot skipped: " + std::string(words(c.cause));
    EXPECT_EQ(times(skipped), 2u) << "once in each stretch: " << log;
    if (!c.warning.empty()) {
      EXPECT_EQ(times("[WARN] " + c.warning), 2u) << "with its skip: " << log;
    }
    EXPECT_EQ(times("[WARN] No screenshots for 10 minutes: " + std::string(words(c.cause))), 1u) << log;
    EXPECT_EQ(times("Screenshot skipped: " + std::string(words(Cause::Bus))), 2u) << "other causes each time: " << log;
    EXPECT_EQ(record.tally().counts[std::size_t(c.cause)], 14u);
  }
}

}  // namespace
}  // namespace tracker_macos::mac_impl::skips
