#include "tracker-core/platform.h"

#include <gtest/gtest.h>

#include <unordered_set>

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

TEST(Foreground, EqualityAndHashCoverAllFields) {
  const Foreground a{"Browser", "example.com", false};
  std::unordered_set<Foreground, ForegroundHash> set{a, Foreground{"Browser", std::nullopt, false},
                                                     Foreground{"Browser", "example.com", true},
                                                     Foreground{"Browser", "", false}, a};
  EXPECT_EQ(set.size(), 4u);
}

}  // namespace
}  // namespace tracker_core::platform
