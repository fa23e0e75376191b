#include "tracker-core/platform.h"

#include <gtest/gtest.h>

#include "tracker-core/testing/fake_platform.h"

namespace tracker_core::platform {
namespace {

using Calls = std::vector<std::string>;

TEST(Sample, CallOrderWithScreenOn) {
  testing::FakePlatform p;
  p.front = Foreground{"Editor", std::nullopt, false};
  p.other_display = Foreground{"Player", std::nullopt, true};
  p.locked = true;  // must not be asked while the screen is on
  p.working = {"claude"};
  const Sample s = p.sample(1'000);
  EXPECT_EQ(p.calls, (Calls{"input_detail", "is_locked_or_screen_off", "idle_seconds", "foreground",
                            "microphone_users", "audio_players", "elsewhere"}));
  EXPECT_EQ(s.now_ms, 1'000);
  EXPECT_EQ(s.foreground, p.front);
  EXPECT_EQ(s.elsewhere, p.other_display);
  EXPECT_FALSE(s.locked);
  EXPECT_TRUE(s.agents.empty()) << "tick fields are left for the tracker";
  EXPECT_FALSE(s.waiting_agent);
}

TEST(Sample, LockedSkipsTheFrontProgramAndOtherDisplay) {
  testing::FakePlatform p;
  p.front = Foreground{"Editor", std::nullopt, false};
  p.other_display = Foreground{"Player", std::nullopt, false};
  p.locked_or_off = true;
  p.locked = true;
  const Sample s = p.sample(2'000);
  EXPECT_EQ(p.calls, (Calls{"input_detail", "is_locked_or_screen_off", "idle_seconds", "is_locked",
                            "microphone_users", "audio_players"}));
  EXPECT_FALSE(s.foreground);
  EXPECT_FALSE(s.elsewhere);
  EXPECT_TRUE(s.locked);
  EXPECT_TRUE(s.locked_or_screen_off);
}

TEST(Sample, MonitorOffGivesNoInputAndDrainingIsOnce) {
  testing::FakePlatform p;
  p.input_on = false;
  EXPECT_FALSE(p.sample(0).input);

  p.input_on = true;
  p.pending_input.person.seconds = {1'000, 2'000};
  const Sample first = p.sample(3'000);
  const Sample second = p.sample(8'000);
  ASSERT_TRUE(first.input && second.input);
  EXPECT_EQ(first.input->person.seconds, (std::vector<std::int64_t>{1'000, 2'000}));
  EXPECT_TRUE(second.input->person.seconds.empty()) << "an empty detail, not none";
}

// Each value differs from the first in one field, which equality and the
// hash must both see.
TEST(Foreground, EqualityAndHashCoverAllFields) {
  const Foreground a{"Browser", "example.com", false};
  const ForegroundHash hash;
  EXPECT_EQ(hash(a), hash(Foreground{"Browser", "example.com", false}));
  const Foreground others[] = {
      {"Editor", "example.com", false},
      {"Browser", "example.org", false},
      {"Browser", std::nullopt, false},
      {"Browser", "", false},
      {"Browser", "example.com", true},
  };
  for (const Foreground& b : others) {
    SCOPED_TRACE(b.app + " " + b.site.value_or("(none)") + (b.game ? " game" : ""));
    EXPECT_NE(a, b);
    EXPECT_NE(hash(a), hash(b));
  }
  EXPECT_NE(hash(Foreground{"Browser", std::nullopt, false}), hash(Foreground{"Browser", "", false}))
      << "no site and an empty site";
}

}  // namespace
}  // namespace tracker_core::platform
