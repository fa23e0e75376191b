#include "apps/desktop/app/state/plans.h"

#include <gtest/gtest.h>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/testing/app_fixture.h"

namespace quorvane_lib::state {
namespace {

using quorvane_lib::testing::MINUTE;
using quorvane_lib::testing::MONDAY_10;
namespace key = store::meta_key;

struct PlansTest : quorvane_lib::testing::AppFixture {
  void SetUp() override {
    load();
    act([&](tracker_core::Engine& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  }
  void start_meeting(std::optional<std::uint32_t> minutes, std::string_view note) {
    act([&](tracker_core::Engine& e) { return e.start_meeting(clock_.wall_ms(), note); });
    time_meeting(app(), minutes, note);
  }
  void end_meeting() {
    act([&](tracker_core::Engine& e) { return e.end_meeting(clock_.wall_ms()); });
  }
};

TEST_F(PlansTest, ChoicesDefaultToHotKeysOffAndTheRestOn) {
  EXPECT_FALSE(app().plans.shortcuts.load());
  EXPECT_TRUE(app().plans.crash_reports.load());
  EXPECT_TRUE(app().plans.task_toasts.load());
  EXPECT_FALSE(app().plans.current_prompt.get());

  save(app(), key::shortcuts, true);
  save(app(), key::crash_reports, false);
  {
    auto s = base::lock(app().store);
    put_meta_text(*s, key::task_toasts, R"("no")");  // not a flag: the default
  }
  load();
  EXPECT_TRUE(app().plans.shortcuts.load());
  EXPECT_FALSE(app().plans.crash_reports.load());
  EXPECT_TRUE(app().plans.task_toasts.load());
}

TEST_F(PlansTest, ABreakPlanCountsOnlyForTheBreakItWasMadeFor) {
  const std::int64_t start = MONDAY_10 + MINUTE;
  act([&](tracker_core::Engine& e) { return e.take_break(start, std::nullopt); });
  const Timed plan{start, start + 15 * MINUTE, true};
  app().plans.break_plan.set(plan);
  save(app(), key::break_plan, plan);
  EXPECT_EQ(break_plan(app()), plan);

  act([&](tracker_core::Engine& e) { return e.back_to_work(start + 5 * MINUTE); });
  EXPECT_FALSE(break_plan(app())) << "no break open";
  act([&](tracker_core::Engine& e) { return e.take_break(start + 6 * MINUTE, std::nullopt); });
  EXPECT_FALSE(break_plan(app())) << "made for an earlier break";
  EXPECT_EQ(meta_text(key::break_plan), R"({"startedMs":1717389060000,"endsMs":1717389960000,"lunch":true})")
      << "still stored";
  load();
  EXPECT_EQ(app().plans.break_plan.get(), plan);
}

TEST_F(PlansTest, AMeetingIsTimedFromItsStartAndZeroMinutesDeletesThePlan) {
  clock_.advance_ms(MINUTE);
  start_meeting(30, "");
  const auto plan = meeting_plan(app());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->ends_ms, plan->started_ms + 30 * MINUTE);
  EXPECT_FALSE(plan->lunch);
  EXPECT_NE(meta_text(key::meeting_plan), "<none>");
  end_meeting();
  EXPECT_FALSE(meeting_plan(app()));

  for (std::optional<std::uint32_t> none : {std::optional<std::uint32_t>{0}, std::optional<std::uint32_t>{}}) {
    clock_.advance_ms(MINUTE);
    start_meeting(none, "");
    EXPECT_FALSE(meeting_plan(app()));
    EXPECT_EQ(meta_text(key::meeting_plan), "<none>");
    end_meeting();
  }
}

TEST_F(PlansTest, MeetingNotesKeepTheLastFourWithoutCaseTwins) {
  for (const char* note : {"Review", "Planning", "1:1", "Stand-up"}) {
    clock_.advance_ms(MINUTE);
    start_meeting(std::nullopt, note);
    end_meeting();
  }
  clock_.advance_ms(MINUTE);
  start_meeting(std::nullopt, "  review \t");
  EXPECT_EQ(app().plans.meeting_notes.get(), (std::vector<std::string>{"review", "Stand-up", "1:1", "Planning"}));
  end_meeting();

  clock_.advance_ms(MINUTE);
  start_meeting(std::nullopt, "Retro");
  EXPECT_EQ(app().plans.meeting_notes.get(), (std::vector<std::string>{"Retro", "review", "Stand-up", "1:1"}));
  end_meeting();
  start_meeting(std::nullopt, "   ");
  EXPECT_EQ(app().plans.meeting_notes.get().front(), "Retro") << "a blank note is not kept";
  load();
  EXPECT_EQ(app().plans.meeting_notes.get(), (std::vector<std::string>{"Retro", "review", "Stand-up", "1:1"}));
}

TEST_F(PlansTest, StoredPlansThatDoNotReadAreNone) {
  {
    auto s = base::lock(app().store);
    put_meta_text(*s, key::break_plan, R"({"startedMs":1})");
    put_meta_text(*s, key::meeting_plan, R"({"startedMs":1,"endsMs":2,"endsMs":3})");
    put_meta_text(*s, key::meeting_notes, R"(["a",1])");
    put_meta_text(*s, key::prompter, R"({"answered":["no_such_prompt"]})");
  }
  load();
  EXPECT_FALSE(app().plans.break_plan.get());
  EXPECT_FALSE(app().plans.meeting_plan.get());
  EXPECT_TRUE(app().plans.meeting_notes.get().empty());
  EXPECT_EQ(app().plans.prompter.get(), tracker_core::Prompter{});
  EXPECT_FALSE(app().plans.saved_prompter.get().empty()) << "the text of the default, so it is not written back";
}

}  // namespace
}  // namespace quorvane_lib::state
