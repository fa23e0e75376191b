#include "apps/desktop/app/prompts/prompts.h"

#include <gtest/gtest.h>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/testing/store_probe.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"

namespace quorvane_lib::prompts {
namespace {

using quorvane_lib::testing::HOUR;
using quorvane_lib::testing::MINUTE;
using quorvane_lib::testing::MONDAY_10;
using base::lock;
using state::Timed;
using tracker_core::Phase;
using tracker_core::Prompt;
namespace key = store::meta_key;

struct PromptsTest : quorvane_lib::testing::AppFixture {
  void SetUp() override { fresh(); }

  // A new data folder: nothing of an earlier case stays.
  void fresh() {
    app_.reset();
    std::filesystem::remove_all(data_folder());
    load();
    state::Account a;
    a.user = api::User{"u1", "Asha", "asha@example.in", "member"};
    app().account.set(a);
    shell_.clear();
  }
  // The rules have looked at today once, as the tracker makes them every
  // few seconds; an answer before that would be dropped with the new day.
  void prime() {
    check(shell_, app());
    shell_.clear();
  }
  void working() { act([](auto& e) { return e.start_work(MONDAY_10 - HOUR, std::nullopt, std::nullopt); }); }
  // A break that started at S = MONDAY_10 - 20 min, planned to 15 minutes.
  void on_break(bool lunch = false) {
    working();
    act([](auto& e) { return e.take_break(BREAK_START, std::nullopt); });
    app().plans.break_plan.set(Timed{BREAK_START, BREAK_START + 15 * MINUTE, lunch});
  }
  void in_meeting() {
    working();
    act([](auto& e) { return e.start_meeting(MONDAY_10 - 30 * MINUTE, "review"); });
    app().plans.meeting_plan.set(Timed{MONDAY_10 - 30 * MINUTE, MONDAY_10 - 5 * MINUTE, false});
  }
  Phase phase() {
    auto e = lock(app().engine);
    if (!e->session()) return Phase::NotWorking;
    if (e->open_break()) return Phase::OnBreak;
    return e->meeting() ? Phase::InMeeting : Phase::Working;
  }

  static constexpr std::int64_t BREAK_START = MONDAY_10 - 20 * MINUTE;
  quorvane_lib::testing::RecordingShell shell_;
};

TEST_F(PromptsTest, EachAnswerDoesWhatItsChoiceSays) {
  enum class Given { Idle, Working, OnBreak, InMeeting };
  struct Case {
    Prompt prompt;
    const char* choice;
    Given given;
    Phase after;
    std::optional<std::int64_t> snoozed_until = {};  // the rules stay silent until then
    bool answered_for_the_day = false;
    bool refused = false;
  };
  const Case cases[] = {
      {Prompt::StartWork, "start", Given::Idle, Phase::Working, {}, true},
      {Prompt::StartWork, "later", Given::Idle, Phase::NotWorking, MONDAY_10 + 15 * MINUTE},
      {Prompt::StartWork, "Start", Given::Idle, Phase::NotWorking, {}, false, true},
      {Prompt::Lunch, "take", Given::Working, Phase::OnBreak, {}, true},
      {Prompt::Lunch, "skip", Given::Working, Phase::Working, {}, true},
      {Prompt::Lunch, "later", Given::Working, Phase::Working, MONDAY_10 + 15 * MINUTE},
      {Prompt::EndOfDay, "end", Given::Working, Phase::NotWorking, {}, true},
      {Prompt::EndOfDay, "skip", Given::Working, Phase::Working, {}, true},
      {Prompt::EndOfDay, "later", Given::Working, Phase::Working, MONDAY_10 + 30 * MINUTE},
      {Prompt::BreakEnding, "ok", Given::OnBreak, Phase::OnBreak},
      {Prompt::BreakEnding, "back", Given::OnBreak, Phase::Working},
      {Prompt::BreakEnding, "later", Given::OnBreak, Phase::OnBreak, {}, false, true},
      {Prompt::BreakOver, "back", Given::OnBreak, Phase::Working},
      {Prompt::BreakOver, "more", Given::OnBreak, Phase::OnBreak},
      {Prompt::BackFromBreak, "stay", Given::OnBreak, Phase::OnBreak},
      {Prompt::BackFromBreak, "back", Given::OnBreak, Phase::Working},
      {Prompt::MeetingOver, "back", Given::InMeeting, Phase::Working},
      {Prompt::MeetingOver, "more", Given::InMeeting, Phase::InMeeting},
      {Prompt::MeetingOver, "end", Given::InMeeting, Phase::InMeeting, {}, false, true},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(tracker_core::to_text(c.prompt)) + " / " + c.choice;
    fresh();
    switch (c.given) {
      case Given::Idle: break;
      case Given::Working: working(); break;
      case Given::OnBreak: on_break(); break;
      case Given::InMeeting: in_meeting(); break;
    }
    prime();
    const tracker_core::Prompter before = app().plans.prompter.get();

    const auto result = answer(shell_, app(), c.prompt, c.choice);
    EXPECT_EQ(phase(), c.after) << name;
    const tracker_core::Prompter after = app().plans.prompter.get();
    if (c.refused) {
      EXPECT_EQ(result, std::unexpected(std::string(DOES_NOT_FIT))) << name;
      EXPECT_EQ(after, before) << name;
      EXPECT_EQ(shell_.count("emit status"), 0u) << name;
      continue;
    }
    EXPECT_TRUE(result) << name;
    EXPECT_EQ(after.answered.contains(c.prompt), c.answered_for_the_day) << name;
    if (c.snoozed_until) {
      ASSERT_TRUE(after.later.contains(c.prompt)) << name;
      EXPECT_EQ(after.later.at(c.prompt), *c.snoozed_until) << name;
    } else {
      EXPECT_FALSE(after.later.contains(c.prompt)) << name;
    }
    EXPECT_GE(shell_.count("emit status"), 1u) << name;
    EXPECT_EQ(meta_text(key::prompter), store::detail::meta_json(after)) << name << ": the answers are kept";
  }
}

TEST_F(PromptsTest, MoreTimeCountsFromNowAndKeepsTheStartAndLunch) {
  on_break(true);
  ASSERT_TRUE(answer(shell_, app(), Prompt::BreakOver, "more"));
  EXPECT_EQ(app().plans.break_plan.get(), (Timed{BREAK_START, MONDAY_10 + 300'000, true}));
  EXPECT_EQ(meta_text(key::break_plan),
            "{\"startedMs\":" + std::to_string(BREAK_START) + ",\"endsMs\":" + std::to_string(MONDAY_10 + 300'000) +
                ",\"lunch\":true}");

  fresh();
  in_meeting();
  ASSERT_TRUE(answer(shell_, app(), Prompt::MeetingOver, "more"));
  EXPECT_EQ(app().plans.meeting_plan.get()->ends_ms, MONDAY_10 + 15 * MINUTE);
}

TEST_F(PromptsTest, MoreTimeWithoutAPlanOfThisBreakStillRecordsTheAnswer) {
  on_break();
  const Timed other{BREAK_START - HOUR, BREAK_START, false};
  app().plans.break_plan.set(other);
  app().plans.prompter.set({});
  ASSERT_TRUE(answer(shell_, app(), Prompt::BreakOver, "more"));
  EXPECT_EQ(app().plans.break_plan.get(), other);
  EXPECT_EQ(meta_text(key::prompter), store::detail::meta_json(app().plans.prompter.get()));
}

TEST_F(PromptsTest, LunchNeedsAWholeMinuteOfFreeBreak) {
  auto use_free_break_but = [&](std::int64_t left_ms) {
    fresh();
    act([](auto& e) { return e.start_work(MONDAY_10 - 3 * HOUR, std::nullopt, std::nullopt); });
    act([](auto& e) { return e.take_break(MONDAY_10 - 3 * HOUR, std::nullopt); });
    act([&](auto& e) { return e.back_to_work(MONDAY_10 - 2 * HOUR - left_ms); });
  };
  use_free_break_but(59'999);
  prime();
  const auto before = app().plans.prompter.get();
  EXPECT_EQ(answer(shell_, app(), Prompt::Lunch, "take"),
            std::unexpected(std::string(
                "Your free break time for today is used up. Ask your manager for a break, or take an urgent break.")));
  EXPECT_EQ(app().plans.prompter.get(), before) << "a refused action records no answer";

  use_free_break_but(60'000);
  prime();
  ASSERT_TRUE(answer(shell_, app(), Prompt::Lunch, "take"));
  EXPECT_EQ(phase(), Phase::OnBreak);
  EXPECT_EQ(app().plans.break_plan.get(), (Timed{MONDAY_10, MONDAY_10 + MINUTE, true}));
}

TEST_F(PromptsTest, StartWithNoProjectWhereOneIsRequiredOnlyShowsTheWindow) {
  tracker_core::Settings settings;
  settings.require_project = true;
  lock(app().engine)->set_settings(settings);
  api::ProjectOption p;
  p.id = "p1";
  p.name = "One";
  p.color = "blue";
  app().projects.set({p});
  prime();
  ASSERT_TRUE(answer(shell_, app(), Prompt::StartWork, "start"));
  EXPECT_EQ(phase(), Phase::NotWorking);
  EXPECT_EQ(shell_.calls().front(), "show");
  EXPECT_TRUE(app().plans.prompter.get().answered.contains(Prompt::StartWork));
}

// 10:00 on a Monday: the start-of-work reminder is due for someone not
// working.
TEST_F(PromptsTest, ACheckPublishesOnlyAChangeAndAsksForAttentionOnce) {
  check(shell_, app());
  EXPECT_EQ(app().plans.current_prompt.get(), Prompt::StartWork);
  EXPECT_EQ(shell_.count("emit status"), 1u);
  EXPECT_EQ(shell_.count("show_quietly"), 1u);
  EXPECT_EQ(shell_.count("ask_attention"), 1u);

  shell_.clear();
  clock_.advance_ms(5'000);
  check(shell_, app());
  EXPECT_TRUE(shell_.calls().empty()) << "the same reminder";

  working();
  check(shell_, app());
  EXPECT_FALSE(app().plans.current_prompt.get());
  EXPECT_EQ(shell_.count("emit status"), 1u);
  EXPECT_EQ(shell_.count("stop_asking_attention"), 1u);
}

TEST_F(PromptsTest, SomeoneWhoStillHasToConsentSeesTheReminderWithoutAnAttentionRequest) {
  auto a = *app().account.get();
  a.needs_consent = true;
  app().account.set(a);
  check(shell_, app());
  EXPECT_EQ(app().plans.current_prompt.get(), Prompt::StartWork);
  EXPECT_EQ(shell_.count("emit status"), 1u);
  EXPECT_EQ(shell_.count("ask_attention"), 0u);
  EXPECT_EQ(shell_.count("show_quietly"), 0u);
}

TEST_F(PromptsTest, UnchangedAnswersAreWrittenOnce) {
  check(shell_, app());
  const std::string kept = meta_text(key::prompter);
  auto& db = quorvane_lib::store::StoreProbe::connection(*lock(app().store));
  ASSERT_TRUE(db.run("delete from meta where key = 'prompter'"));
  check(shell_, app());
  EXPECT_EQ(meta_text(key::prompter), "<none>") << "nothing changed, so nothing was written again";
  EXPECT_NE(kept, "<none>");
}

TEST_F(PromptsTest, ForgettingStartsTheRulesAfreshAndDeletesTheKey) {
  check(shell_, app());
  ASSERT_TRUE(answer(shell_, app(), Prompt::StartWork, "later"));
  ASSERT_NE(meta_text(key::prompter), "<none>");
  forget_answers(app());
  EXPECT_EQ(app().plans.prompter.get(), tracker_core::Prompter{});
  EXPECT_EQ(meta_text(key::prompter), "<none>");
  EXPECT_EQ(app().plans.saved_prompter.get(), "");
  keep_answers(app());
  EXPECT_EQ(meta_text(key::prompter), store::detail::meta_json(tracker_core::Prompter{}));
}

}  // namespace
}  // namespace quorvane_lib::prompts
