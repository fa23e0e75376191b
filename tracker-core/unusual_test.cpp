#include "tracker-core/unusual.h"

#include <gtest/gtest.h>

#include "tracker-core/json.h"

namespace tracker_core {
namespace {

TEST(UnusualReason, TextsRoundTripAndNothingElseParses) {
  for (auto r : {UnusualReason::ProgramInput, UnusualReason::MachineInput, UnusualReason::PointerOnly,
                 UnusualReason::SingleKeys}) {
    EXPECT_EQ(parse_unusual_reason(to_text(r)), r);
  }
  EXPECT_EQ(to_text(UnusualReason::PointerOnly), "pointer_only");
  for (std::string_view bad : {"", "Program_input", "program_input ", "single_key", "null"}) {
    EXPECT_EQ(parse_unusual_reason(bad), std::nullopt) << bad;
  }
}

TEST(UnusualReason, JsonIsTextOrNull) {
  json::Out o;
  o["unusual"] = reason_json(UnusualReason::SingleKeys);
  o["none"] = reason_json(std::nullopt);
  EXPECT_EQ(json::write(o), R"({"unusual":"single_keys","none":null})");
}

}  // namespace
}  // namespace tracker_core

namespace tracker_core {
namespace {

constexpr std::int64_t T = 1'700'000'000'000;

UnusualReading with(std::optional<UnusualReason> reason, std::optional<std::int64_t> since = std::nullopt,
                    bool idle = true) {
  UnusualReading r;
  r.reason = reason;
  r.since = since;
  r.idle = idle;
  r.start_floor = T - 600'000;
  return r;
}

UnusualReading nothing(bool idle = true) { return with(std::nullopt, std::nullopt, idle); }

class UnusualWatchTest : public ::testing::Test {
 protected:
  std::vector<Unusual> tick(std::int64_t now, const UnusualReading& r) { return watch.on_reading("s1", now, r); }

  CountingIds ids;
  UnusualWatch watch{ids};
};

TEST_F(UnusualWatchTest, OneProgramInputTickWhileIdleOpensAtTheFloorWithTheProgram) {
  auto r = with(UnusualReason::ProgramInput);
  r.programs = {"Clicker", "Other"};
  r.idle = false;
  EXPECT_TRUE(tick(T, r).empty()) << "only an idle minute opens a period";
  r.idle = true;
  const auto out = tick(T + 5'000, r);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].session, "s1");
  EXPECT_EQ(out[0].started, T - 600'000);
  EXPECT_EQ(out[0].reason, UnusualReason::ProgramInput);
  EXPECT_EQ(out[0].detail, "Clicker");
  EXPECT_EQ(out[0].ended, std::nullopt);
  EXPECT_EQ(uuid_v7_time_ms(out[0].id), T + 5'000);
  EXPECT_EQ(watch.open_period(), out[0]);
  EXPECT_TRUE(tick(T + 10'000, r).empty()) << "an open period is not opened again";
}

TEST_F(UnusualWatchTest, MachineInputNeedsTwoTicksWithinTwoMinutes) {
  struct Case {
    std::int64_t second_tick;
    bool opens;
  } cases[] = {{5'000, true}, {120'000, true}, {120'001, false}};
  for (const auto& c : cases) {
    watch.forget();
    EXPECT_TRUE(tick(T, with(UnusualReason::MachineInput, T - 5'000)).empty());
    const auto out = tick(T + c.second_tick, with(UnusualReason::MachineInput, T + c.second_tick - 5'000));
    ASSERT_EQ(out.size(), c.opens ? 1u : 0u) << c.second_tick;
    if (c.opens) {
      EXPECT_EQ(out[0].started, T - 5'000) << "the run's start";
      EXPECT_EQ(out[0].detail, std::nullopt);
    }
  }
}

TEST_F(UnusualWatchTest, PointerOnlyOpensOnceItsRunHasLastedTwoMinutes) {
  const std::int64_t first_uncounted = T - 5'000;
  const auto pointer = with(UnusualReason::PointerOnly, first_uncounted);
  for (std::int64_t now = T; now < T + 115'000; now += 5'000) ASSERT_TRUE(tick(now, pointer).empty()) << now - T;
  EXPECT_TRUE(tick(T + 114'999, pointer).empty());
  const auto out = tick(T + 115'000, pointer);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].started, first_uncounted);
  EXPECT_EQ(out[0].reason, UnusualReason::PointerOnly);
}

TEST_F(UnusualWatchTest, PointerAndSingleKeyTicksMakeOneRun) {
  tick(T, with(UnusualReason::SingleKeys, T - 1'000));
  const auto out = tick(T + 5'000, with(UnusualReason::PointerOnly, T + 4'000));
  ASSERT_EQ(out.size(), 0u) << "the pointer needs its two minutes";
  EXPECT_EQ(watch.run().reason, UnusualReason::SingleKeys) << "the run keeps its reason";
  EXPECT_EQ(watch.run().count, 2u);
  EXPECT_EQ(watch.pointer_run_mark(), T - 1'000);
  const auto single = tick(T + 10'000, with(UnusualReason::SingleKeys, T + 9'000));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].started, T - 1'000);
  EXPECT_EQ(single[0].reason, UnusualReason::SingleKeys);
}

TEST_F(UnusualWatchTest, CountedInputClosesAtTheFirstCountedSecond) {
  tick(T, with(UnusualReason::ProgramInput));
  auto r = nothing();
  r.counted = {T + 2'000, T + 4'000};
  const auto out = tick(T + 5'000, r);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ended, T + 2'000);
  EXPECT_EQ(watch.open_period(), std::nullopt);
  EXPECT_EQ(watch.floor(), T + 2'000);
}

TEST_F(UnusualWatchTest, AMinuteThatIsNoLongerIdleClosesAtTheTick) {
  tick(T, with(UnusualReason::ProgramInput));
  const auto out = tick(T + 5'000, with(UnusualReason::ProgramInput, std::nullopt, false));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ended, T + 5'000);
}

TEST_F(UnusualWatchTest, LapsesFiveMinutesAfterTheLastReasonEndedAtThatReason) {
  tick(T, with(UnusualReason::ProgramInput));
  tick(T + 20'000, with(UnusualReason::ProgramInput));
  const std::int64_t last_reason = T + 20'000;
  for (std::int64_t now = last_reason + 5'000; now < last_reason + 300'000; now += 5'000) {
    ASSERT_TRUE(tick(now, nothing()).empty()) << now - last_reason;
  }
  EXPECT_TRUE(tick(last_reason + 299'999, nothing()).empty());
  const auto out = tick(last_reason + 300'000, nothing());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ended, last_reason);
}

TEST_F(UnusualWatchTest, ANewPeriodNeverStartsBeforeTheEndOfTheLastOne) {
  tick(T, with(UnusualReason::ProgramInput));
  auto r = nothing();
  r.counted = {T + 3'000};
  tick(T + 5'000, r);
  const auto out = tick(T + 10'000, with(UnusualReason::ProgramInput));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].started, T + 3'000) << "the start floor lies earlier";
}

TEST_F(UnusualWatchTest, ARunSurvivesQuietTicksForTwoMinutesOnly) {
  tick(T, with(UnusualReason::MachineInput, T - 5'000));
  tick(T + 60'000, nothing());
  EXPECT_EQ(watch.run().count, 1u);
  EXPECT_EQ(tick(T + 120'000, with(UnusualReason::MachineInput, T + 115'000)).size(), 1u);

  watch.forget();
  tick(T, with(UnusualReason::MachineInput, T - 5'000));
  tick(T + 120'001, nothing());
  EXPECT_EQ(watch.run().reason, std::nullopt);
  EXPECT_EQ(watch.run().count, 0u);
}

TEST_F(UnusualWatchTest, CloseEndsTheOpenPeriodAndForgetsTheRun) {
  EXPECT_EQ(watch.close(T), std::nullopt);
  Unusual stored{.ended = std::nullopt, .detail = "Bot", .id = "u1", .session = "s1", .started = T,
                 .reason = UnusualReason::ProgramInput};
  watch.resume(stored);
  tick(T + 5'000, with(UnusualReason::PointerOnly, T));
  tick(T + 10'000, with(UnusualReason::PointerOnly, T));
  EXPECT_TRUE(watch.pointer_run_mark());
  const auto closed = watch.close(T - 50'000);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->id, "u1");
  EXPECT_EQ(closed->ended, T) << "never before its start";
  EXPECT_EQ(watch.floor(), T);
  EXPECT_EQ(watch.pointer_run_mark(), std::nullopt);
  EXPECT_EQ(watch.run().reason, std::nullopt);
  EXPECT_EQ(watch.open_period(), std::nullopt);
}

}  // namespace
}  // namespace tracker_core
