#include <gtest/gtest.h>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/testing/store_probe.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/options.h"

namespace quorvane_lib::state {
namespace {

using quorvane_lib::testing::project;

using quorvane_lib::testing::MINUTE;
using quorvane_lib::testing::MONDAY_10;
namespace key = store::meta_key;

api::ServerStatus full_answer() {
  api::ServerStatus s;
  s.user = {"u1", "Asha", "a@x.in", "member"};
  s.team = api::Team{"t1", "Design"};
  s.approver = "owner";
  s.needs_consent = false;
  tracker_core::Settings settings;
  settings.free_break_minutes = 45;
  s.settings = settings;
  s.dashboard_url = "https://dash.example";
  s.projects = {project("p1", "Atlas"), project("p2", "Borealis")};
  api::TaskOption task;
  task.id = "k1";
  task.project_id = "p1";
  task.title = "Sketch";
  s.tasks = {task};
  s.notices = {api::Notice{"n1", 3, "Hello", "Note", ""}};
  s.tolva = R"({"earned":3})";
  s.ai_seats = api::AiSeats{{}, {"claude"}};
  s.setup = "v1";
  s.owner_plan = api::OwnerPlan{"trial", "Trial ends soon", "Upgrade", "billing"};
  tracker_core::AddedTime added;
  added.id = "a1";
  added.kind = "break";
  added.started_at = "2024-06-03T04:00:00.000Z";
  added.ended_at = "2024-06-03T04:10:00.000Z";
  s.added_today = std::vector<tracker_core::AddedTime>{added};
  return s;
}

api::ServerStatus light_answer() {
  api::ServerStatus s;
  s.light = true;
  s.user = {"u1", "Asha R", "a@x.in", "member"};
  s.needs_consent = true;
  s.dashboard_url = "https://light.example";
  tracker_core::Settings ignored;
  ignored.free_break_minutes = 5;
  s.settings = ignored;
  s.notices = {api::Notice{"n2", 4, "Later", "Note", ""}};
  s.setup = "v1";
  return s;
}

struct ApplyReplyTest : quorvane_lib::testing::AppFixture {
  void SetUp() override { load(); }

  // A full answer applied, with the first pass's wish for one taken.
  void apply_full(api::ServerStatus s = full_answer(), std::optional<std::int64_t> offset = 250) {
    app().full_answer.take();
    app().apply_reply(offset, std::move(s));
  }
};

TEST_F(ApplyReplyTest, AFullAnswerReplacesEverythingInMemoryAndOnDisk) {
  apply_full();
  const auto account = app().account.get();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->user.name, "Asha");
  EXPECT_EQ(account->team, (api::Team{"t1", "Design"}));
  EXPECT_EQ(account->approver, "owner");
  EXPECT_EQ(account->dashboard_url, "https://dash.example");
  EXPECT_EQ(app().clock_offset_ms.load(), 250);
  EXPECT_EQ(lock(app().engine)->settings().free_break_minutes, 45u);
  EXPECT_EQ(app().projects.get().size(), 2u);
  EXPECT_EQ(app().tasks.get().size(), 1u);
  EXPECT_EQ(app().notices.get().size(), 1u);
  EXPECT_EQ(app().tolva.get(), R"({"earned":3})");
  EXPECT_EQ(app().ai_seats.get().ask, std::vector<std::string>{"claude"});
  EXPECT_TRUE(app().owner_plan.get());
  EXPECT_FALSE(app().full_answer.take()) << "a full answer just came";

  EXPECT_EQ(meta_text(key::last_user_id), R"("u1")");
  EXPECT_EQ(meta_text(key::clock_offset_ms), "250");
  EXPECT_EQ(meta_text(key::dashboard_url), R"("https://dash.example")");
  EXPECT_EQ(meta_text(key::tolva), R"({"earned":3})");
  EXPECT_NE(meta_text(key::added_today), "<none>");

  load();  // what a restart reads back
  EXPECT_EQ(app().account.get(), account);
  EXPECT_EQ(lock(app().engine)->settings().free_break_minutes, 45u);
  EXPECT_EQ(app().projects.get().size(), 2u);
  EXPECT_EQ(app().tasks.get().size(), 1u);
  EXPECT_EQ(app().tolva.get(), R"({"earned":3})");
  EXPECT_EQ(app().clock_offset_ms.load(), 250);
  EXPECT_FALSE(app().owner_plan.get()) << "the owner plan is never stored";
}

TEST_F(ApplyReplyTest, ALightAnswerChangesOnlyWhatChangesOften) {
  apply_full();
  const auto settings = lock(app().engine)->settings();
  const std::string stored_settings = meta_text(key::settings);
  app().apply_reply(std::nullopt, light_answer());

  const auto account = app().account.get();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->user.name, "Asha R");
  EXPECT_EQ(account->team, (api::Team{"t1", "Design"})) << "kept from before";
  EXPECT_EQ(account->approver, "owner");
  EXPECT_TRUE(account->needs_consent);
  EXPECT_EQ(account->dashboard_url, "https://light.example");
  EXPECT_EQ(app().notices.get().front().id, "n2");

  EXPECT_EQ(lock(app().engine)->settings(), settings);
  EXPECT_EQ(meta_text(key::settings), stored_settings);
  EXPECT_EQ(app().projects.get().size(), 2u);
  EXPECT_EQ(app().tasks.get().size(), 1u);
  EXPECT_EQ(app().tolva.get(), R"({"earned":3})");
  EXPECT_EQ(meta_text(key::tolva), R"({"earned":3})");
  EXPECT_TRUE(app().owner_plan.get());
  EXPECT_EQ(app().ai_seats.get().ask, std::vector<std::string>{"claude"});
  EXPECT_EQ(meta_text(key::clock_offset_ms), "250") << "written again with the offset it has";
  EXPECT_FALSE(app().sync_wake.try_take()) << "same set-up marker";
}

TEST_F(ApplyReplyTest, ALightAnswerWithANewSetUpMarkerWakesTheSyncForAFullOne) {
  apply_full();
  auto light = light_answer();
  light.setup = "v2";
  app().apply_reply(std::nullopt, std::move(light));
  EXPECT_TRUE(app().sync_wake.try_take());
  EXPECT_TRUE(app().full_answer.take());
}

TEST_F(ApplyReplyTest, ALightAnswerBeforeAnySignInHasNoTeam) {
  app().apply_reply(std::nullopt, light_answer());
  ASSERT_TRUE(app().account.get());
  EXPECT_FALSE(app().account.get()->team);
  EXPECT_FALSE(app().account.get()->approver);
}

TEST_F(ApplyReplyTest, AFullAnswerWithoutOptionalPartsClearsSomeAndKeepsAddedTime) {
  apply_full();
  auto bare = full_answer();
  bare.tolva.reset();
  bare.owner_plan.reset();
  bare.added_today.reset();
  bare.team.reset();
  bare.projects.clear();
  apply_full(bare, std::nullopt);
  EXPECT_FALSE(app().tolva.get());
  EXPECT_EQ(meta_text(key::tolva), "<none>");
  EXPECT_FALSE(app().owner_plan.get());
  EXPECT_NE(meta_text(key::added_today), "<none>") << "kept when the answer has none";
  EXPECT_FALSE(app().account.get()->team);
  EXPECT_TRUE(app().projects.get().empty()) << "an empty list replaces a full one";
  EXPECT_EQ(meta_text(key::projects), "[]");
}

TEST_F(ApplyReplyTest, RequestStatusesAreStored) {
  act([&](tracker_core::Engine& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  act([&](tracker_core::Engine& e) { return e.ask_for_break(std::string_view("dentist")); });
  const auto requests = app().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().status, "pending");
  auto answer = light_answer();
  answer.requests = {api::RequestAnswer{requests.front().id, "approved"}};
  app().apply_reply(std::nullopt, std::move(answer));
  EXPECT_EQ(app().requests().front().status, "approved");
}

TEST_F(ApplyReplyTest, ADroppedProjectEndsItsSpanWithANoteAndAWake) {
  apply_full();
  act([&](tracker_core::Engine& e) { return e.start_work(MONDAY_10, std::string("p2"), std::nullopt); });
  ASSERT_TRUE(lock(app().engine)->span());
  (void)app().sync_wake.try_take();

  auto answer = full_answer();
  answer.projects = {project("p1", "Atlas")};
  clock_.advance_ms(MINUTE);
  apply_full(answer);
  EXPECT_FALSE(lock(app().engine)->span());
  EXPECT_TRUE(app().is_working()) << "only the project ends";
  EXPECT_EQ(app().project_note.get(), "Borealis is no longer available");
  EXPECT_TRUE(app().sync_wake.try_take());
  EXPECT_FALSE(app().sync_info.get().all_sent) << "the ended span was recorded";
}

TEST_F(ApplyReplyTest, AProjectUnknownBeforeGetsTheGeneralNote) {
  act([&](tracker_core::Engine& e) { return e.start_work(MONDAY_10, std::string("p9"), std::nullopt); });
  apply_full();
  EXPECT_EQ(app().project_note.get(), "The project you were working on is no longer available");
}

TEST_F(ApplyReplyTest, WithoutAnOpenSpanChangedProjectsMakeNoNoteAndNoWake) {
  apply_full();
  auto answer = full_answer();
  answer.projects.clear();
  apply_full(answer);
  EXPECT_FALSE(app().project_note.get());
  EXPECT_FALSE(app().sync_wake.try_take());
}

TEST_F(ApplyReplyTest, AFailedAccountWriteSkipsItsFollowersButNotTheRest) {
  {
    auto s = lock(app().store);
    // Refuses writes of the key "account" only.
    ASSERT_TRUE(store::StoreProbe::connection(*s).exec(
        "create trigger no_account before insert on meta when new.key = 'account' "
        "begin select raise(abort, 'refused'); end"));
  }
  apply_full();
  EXPECT_EQ(meta_text(key::account), "<none>");
  EXPECT_EQ(meta_text(key::last_user_id), "<none>");
  EXPECT_EQ(meta_text(key::settings), "<none>");
  EXPECT_EQ(meta_text(key::clock_offset_ms), "<none>");
  EXPECT_EQ(meta_text(key::dashboard_url), R"("https://dash.example")");
  EXPECT_EQ(meta_text(key::tolva), R"({"earned":3})");
  EXPECT_NE(meta_text(key::ai_seats), "<none>");
  EXPECT_NE(meta_text(key::added_today), "<none>");
  EXPECT_TRUE(app().account.get()) << "memory is updated all the same";
}

}  // namespace
}  // namespace quorvane_lib::state
