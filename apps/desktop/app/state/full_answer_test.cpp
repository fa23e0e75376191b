#include "apps/desktop/app/state/full_answer.h"

#include <gtest/gtest.h>

#include "tracker-core/testing/manual_clock.h"

namespace quorvane_lib::state {
namespace {

constexpr std::int64_t T0 = 1'700'000'000'000;

struct FullAnswerTest : ::testing::Test {
  tracker_core::ManualClock clock{T0};
  FullAnswer full{clock};

  // A full answer applied now, with the first pass's wish already taken.
  void full_answer_now(std::optional<std::string> setup = std::nullopt) {
    full.take();
    full.came_with(std::move(setup));
  }
};

TEST_F(FullAnswerTest, FirstPassAsksThenNot) {
  EXPECT_TRUE(full.take());
  full.came_with(std::nullopt);
  EXPECT_FALSE(full.take());
}

TEST_F(FullAnswerTest, FirstTakeWithoutAnyFullAnswerKeepsAsking) {
  EXPECT_TRUE(full.take());
  // No full answer came: the lapse rule asks again.
  EXPECT_TRUE(full.take());
}

TEST_F(FullAnswerTest, LapseOfFiveMinutes) {
  full_answer_now();
  clock.advance_ms(299'999);
  EXPECT_FALSE(full.take());
  clock.advance_ms(1);
  EXPECT_TRUE(full.take());
  // Still old: the lapse rule holds on every pass until a full answer comes.
  EXPECT_TRUE(full.take());
}

TEST_F(FullAnswerTest, FullAnswerFromTheFutureCountsAsOld) {
  full_answer_now();
  clock.set_wall_ms(T0 - 1);
  EXPECT_TRUE(full.take());
}

TEST_F(FullAnswerTest, AskIsTakenOnce) {
  full_answer_now();
  full.ask();
  full.ask();
  EXPECT_TRUE(full.take());
  EXPECT_FALSE(full.take());
}

TEST_F(FullAnswerTest, FocusAfterAMinute) {
  full_answer_now();
  clock.advance_ms(59'999);
  EXPECT_FALSE(full.ask_on_focus());
  EXPECT_FALSE(full.take());
  clock.advance_ms(1);
  EXPECT_TRUE(full.ask_on_focus());
  EXPECT_TRUE(full.take());
  EXPECT_FALSE(full.take());
}

TEST_F(FullAnswerTest, FocusWithoutFullAnswerOrFromTheFutureAsks) {
  EXPECT_TRUE(full.ask_on_focus());
  full_answer_now();
  clock.set_wall_ms(T0 - 1);
  EXPECT_TRUE(full.ask_on_focus());
  EXPECT_TRUE(full.take());
}

TEST_F(FullAnswerTest, ChangedSetupMarker) {
  EXPECT_FALSE(full.ask_if_changed("s1")) << "no full answer remembered yet";
  full_answer_now("s1");
  EXPECT_FALSE(full.ask_if_changed("s1"));
  EXPECT_FALSE(full.ask_if_changed(std::nullopt));
  EXPECT_FALSE(full.take());
  EXPECT_TRUE(full.ask_if_changed("s2"));
  EXPECT_TRUE(full.take());
}

TEST_F(FullAnswerTest, FullAnswerWithoutMarkerRemembersNone) {
  full_answer_now("s1");
  full.came_with(std::nullopt);
  EXPECT_FALSE(full.ask_if_changed("s2"));
  EXPECT_FALSE(full.take());
}

TEST_F(FullAnswerTest, LapseAtTheEndsOfTime) {
  clock.set_wall_ms(INT64_MIN);
  full_answer_now();
  clock.set_wall_ms(INT64_MAX);
  EXPECT_TRUE(full.take());
  EXPECT_TRUE(full.ask_on_focus());
}

TEST_F(FullAnswerTest, EachDeviceTokensFirstSyncIsFirstUntilAnswered) {
  EXPECT_TRUE(full.first_for("token-a"));
  full.answered("token-a");
  EXPECT_FALSE(full.first_for("token-a"));
  // Another sign-in's token is new to the service, whatever came before.
  EXPECT_TRUE(full.first_for("token-b"));
  EXPECT_TRUE(full.first_for("token-a2"));
  full.answered("token-b");
  EXPECT_FALSE(full.first_for("token-b"));
  EXPECT_TRUE(full.first_for("token-a")) << "only the last answered device is known";
}

}  // namespace
}  // namespace quorvane_lib::state
