#include "apps/desktop/app/state/app_state.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "apps/desktop/app/store/testing/store_probe.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/options.h"

namespace quorvane_lib::state {
namespace {

using quorvane_lib::testing::project;

using quorvane_lib::testing::HOUR;
using quorvane_lib::testing::MINUTE;
using quorvane_lib::testing::MONDAY_10;
namespace key = store::meta_key;

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777u;
}

struct AppStateTest : quorvane_lib::testing::AppFixture {
  // Offers projects without a server answer.
  void offer(std::vector<std::string> ids) {
    std::vector<api::ProjectOption> list;
    for (auto& id : ids) list.push_back(project(id));
    app().projects.set(std::move(list));
  }
  std::vector<std::string> ids(const std::vector<api::ProjectOption>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id);
    return out;
  }
};

TEST_F(AppStateTest, AFirstStartMakesAPrivateFolderAndStartsEmpty) {
  load();
  EXPECT_EQ(mode_of(data_folder()), 0700u);
  EXPECT_EQ(mode_of(data_folder().parent_path()), 0700u) << "missing parents are private too";
  EXPECT_TRUE(std::filesystem::exists(data_folder() / "tracker.db"));

  EXPECT_EQ(lock(app().engine)->settings(), tracker_core::Settings{});
  EXPECT_FALSE(app().account.get());
  EXPECT_EQ(app().clock_offset_ms.load(), 0);
  EXPECT_TRUE(app().projects.get().empty());
  EXPECT_TRUE(app().tasks.get().empty());
  EXPECT_EQ(app().picks.get(), Picks{});
  EXPECT_EQ(app().ai_seats.get(), api::AiSeats{});
  EXPECT_TRUE(app().seats_later.get().empty());
  EXPECT_FALSE(app().tolva.get());
  const SyncInfo info = app().sync_info.get();
  EXPECT_TRUE(info.all_sent);
  EXPECT_EQ(info.waiting_minutes, 0u);
  EXPECT_FALSE(info.problem);
  EXPECT_FALSE(app().is_working());
  EXPECT_EQ(app().version, "1.0.27");
  EXPECT_EQ(app().device_name, "Test PC");
  EXPECT_EQ(app().now_ms(), MONDAY_10);
  EXPECT_EQ(app().updates.work_ended_ms.load(), 0);
  EXPECT_FALSE(app().updates.quitting.load());
  EXPECT_FALSE(app().updates.status.get());
}

TEST_F(AppStateTest, LoadFailsWithoutAFolderOrWhereNoneCanBeMade) {
  LoadSetup none = setup();
  none.data_folder.clear();
  EXPECT_FALSE(AppState::load(none));

  dir_.write("blocked", "a file, not a folder");
  LoadSetup blocked = setup();
  blocked.data_folder = dir_.path() / "blocked" / "data";
  auto failed = AppState::load(blocked);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("Couldn't create the data folder: ")) << failed.error().text;
}

TEST_F(AppStateTest, LoadReadsWhatWasKeptAndUnreadableValuesTakeTheirDefaults) {
  before_load([&](store::Store& s) {
    put_meta_text(s, key::account,
                  R"({"user":{"id":"u1","name":"Asha","email":"a@x.in","role":"member"},"needsConsent":false})");
    put_meta_text(s, key::clock_offset_ms, "1500");
    put_meta_text(s, key::projects, R"([{"id":"p1","name":"One","color":"blue"}])");
    put_meta_text(s, key::project_picks, R"({"last":"p1"})");  // no "recent": unreadable
    put_meta_text(s, key::settings, R"({"requireProject":true,"freeBreakMinutes":"lots"})");  // wrong type
    put_meta_text(s, key::ai_seats_later, R"({"claude":1717000000000})");
    put_meta_text(s, key::tolva, R"({"date":"2024-06-03","earned":2})");
  });
  load();
  ASSERT_TRUE(app().account.get());
  EXPECT_EQ(app().account.get()->user.name, "Asha");
  EXPECT_FALSE(app().account.get()->team);
  EXPECT_EQ(app().clock_offset_ms.load(), 1500);
  EXPECT_EQ(app().now_ms(), MONDAY_10 + 1500);
  EXPECT_EQ(ids(app().projects.get()), std::vector<std::string>{"p1"});
  EXPECT_EQ(app().picks.get(), Picks{}) << "unreadable picks start empty";
  EXPECT_EQ(lock(app().engine)->settings(), tracker_core::Settings{}) << "unreadable settings are the defaults";
  EXPECT_EQ(app().seats_later.get(), (std::map<std::string, std::int64_t>{{"claude", 1717000000000}}));
  EXPECT_EQ(app().tolva.get(), R"({"date":"2024-06-03","earned":2})");
}

TEST_F(AppStateTest, LoadOnAnOlderDatabaseResumesItsOpenWork) {
  ASSERT_TRUE(tracker_core::file::make_private_folder(data_folder()));
  {
    auto db = store::Connection::open((data_folder() / "tracker.db").string(),
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    // The first release's tables, with work open since 9:50 and an account.
    ASSERT_TRUE(db->exec(R"sql(
create table sessions (id text primary key, started_ms integer not null, ended_ms integer, end_reason text,
  last_activity_ms integer not null, version integer not null default 1, sent_version integer not null default 0);
create table breaks (id text primary key, session_id text not null, started_ms integer not null, ended_ms integer,
  version integer not null default 1, sent_version integer not null default 0);
create table minutes (minute_ms integer primary key, session_id text not null, state text not null, app text,
  site text, version integer not null default 1, sent_version integer not null default 0);
create table project_spans (id text primary key, session_id text not null, project_id text not null,
  started_ms integer not null, ended_ms integer, version integer not null default 1,
  sent_version integer not null default 0);
create table meta (key text primary key, value text not null);
insert into meta (key, value) values
  ('account', '{"user":{"id":"u1","name":"Asha","email":"a@x.in","role":"member"},"needsConsent":false}');
)sql"));
    ASSERT_TRUE(db->run("insert into sessions (id, started_ms, last_activity_ms) values (?1, ?2, ?3)",
                        "0190a0b0-c0d0-70e0-80f0-000000000001", MONDAY_10 - 10 * MINUTE, MONDAY_10 - MINUTE));
  }
  load();
  EXPECT_TRUE(app().is_working());
  EXPECT_EQ(lock(app().engine)->session()->id, "0190a0b0-c0d0-70e0-80f0-000000000001");
  EXPECT_TRUE(app().account.get());
  EXPECT_FALSE(app().sync_info.get().all_sent) << "the old session has not been sent";
  EXPECT_FALSE(app().notes.auto_ended.get());
}

TEST_F(AppStateTest, WorkLeftOpenTooLongEndsAtLoadWithANotice) {
  load();
  act([&](tracker_core::Engine& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  ASSERT_TRUE(app().is_working());
  clock_.advance_ms(2 * HOUR);  // past the default 60 minutes
  load();
  EXPECT_FALSE(app().is_working());
  const auto notice = app().notes.auto_ended.get();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->cause, notes::EndCause::Closed);
  EXPECT_EQ(notice->idle_minutes, 60u);
  EXPECT_EQ(meta_text(key::auto_ended).find(R"("cause":"closed")") != std::string::npos, true);
  load();
  EXPECT_FALSE(app().is_working()) << "the end was recorded";
}

TEST_F(AppStateTest, AFailedSaveSetsTheDiskProblemForTheRestOfTheRun) {
  load();
  {
    auto s = lock(app().store);
    auto& db = store::StoreProbe::connection(*s);
    ASSERT_TRUE(db.exec("pragma wal_checkpoint(truncate)"));
    auto st = db.prepare("pragma page_count");
    ASSERT_TRUE(st && *st->step());
    // The file may not grow: the next real write fails as on a full disk.
    ASSERT_TRUE(db.exec("pragma max_page_count = " + std::to_string(*st->integer(0))));
  }
  // Enough rows to need new pages.
  std::vector<tracker_core::Change> many;
  for (int i = 0; i < 400; ++i) {
    tracker_core::Session s;
    s.id = "0190a0b0-c0d0-70e0-80f0-" + std::string(12 - std::to_string(i + 1).size(), '0') + std::to_string(i + 1);
    s.started_ms = MONDAY_10;
    s.last_activity_ms = MONDAY_10;
    s.ended_ms = MONDAY_10 + 1;
    s.end_reason = tracker_core::EndReason::Ended;
    many.push_back(s);
  }
  app().record(many);
  SyncInfo info = app().sync_info.get();
  EXPECT_TRUE(info.save_failed);
  EXPECT_FALSE(info.all_sent);
  EXPECT_EQ(info.problem, std::string(DISK_PROBLEM));

  {
    auto s = lock(app().store);
    ASSERT_TRUE(store::StoreProbe::connection(*s).exec("pragma max_page_count = 1073741823"));
  }
  app().record({});  // nothing waits now, and the disk has room again
  {
    auto s = lock(app().store);
    auto i = lock(app().sync_info);
    i->count_waiting(*s);
  }
  info = app().sync_info.get();
  EXPECT_TRUE(info.save_failed);
  EXPECT_FALSE(info.all_sent) << "stays until the program exits";
  EXPECT_EQ(info.problem, std::string(DISK_PROBLEM));
  load();
  EXPECT_TRUE(app().sync_info.get().all_sent) << "a new run starts clean";
}

TEST_F(AppStateTest, RecordRecountsOnlyWhenSomethingChangedButAlwaysSavesProgress) {
  load();
  act([&](tracker_core::Engine& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  EXPECT_FALSE(app().sync_info.get().all_sent);
  {
    auto i = lock(app().sync_info);
    i->waiting_minutes = 77;  // a marker: a recount would replace it
  }
  const std::int64_t before = store::StoreProbe::connection(*lock(app().store)).total_changes();
  app().record({});
  EXPECT_EQ(app().sync_info.get().waiting_minutes, 77u);
  EXPECT_GT(store::StoreProbe::connection(*lock(app().store)).total_changes(), before) << "progress was saved";
}

TEST_F(AppStateTest, PicksMoveToTheFrontAndStayAtMostFifteen) {
  load();
  offer({"a", "b", "c", "d"});
  app().remember_pick("a");
  app().remember_pick("b");
  app().remember_pick("a");
  EXPECT_EQ(app().picks.get().recent, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(app().last_project(), "a");
  app().remember_pick(std::nullopt);
  EXPECT_EQ(app().picks.get(), (Picks{std::nullopt, {"a", "b"}}));
  EXPECT_EQ(app().last_project(), std::nullopt);

  for (int i = 0; i < 16; ++i) app().remember_pick("x" + std::to_string(i));
  const Picks picks = app().picks.get();
  ASSERT_EQ(picks.recent.size(), 15u);
  EXPECT_EQ(picks.recent.front(), "x15");
  EXPECT_EQ(picks.recent.back(), "x1");
  EXPECT_EQ(app().last_project(), std::nullopt) << "x15 is not offered";
  load();
  EXPECT_EQ(app().picks.get(), picks) << "kept across a restart";
}

TEST_F(AppStateTest, ProjectsByRecentUseAndTheSmallQuestions) {
  load();
  offer({"A", "B", "C", "D"});
  EXPECT_EQ(ids(app().projects_by_recent_use()), (std::vector<std::string>{"A", "B", "C", "D"}));
  app().remember_pick("A");
  app().remember_pick("B");
  EXPECT_EQ(ids(app().projects_by_recent_use()), (std::vector<std::string>{"B", "A", "C", "D"}));

  EXPECT_TRUE(app().project("C"));
  EXPECT_FALSE(app().project("c")) << "ids compare exactly";

  api::TaskOption task;
  task.id = "t1";
  task.project_id = "A";
  app().tasks.set({task});
  EXPECT_TRUE(app().has_task("A", "t1"));
  EXPECT_FALSE(app().has_task("B", "t1"));

  EXPECT_FALSE(app().project_required());
  tracker_core::Settings settings;
  settings.require_project = true;
  lock(app().engine)->set_settings(settings);
  EXPECT_TRUE(app().project_required());
  app().projects.set({});
  EXPECT_FALSE(app().project_required()) << "nothing offered to choose from";
}

TEST_F(AppStateTest, WebsiteFallsBackFromTheAccountToTheStoredAddressToTheBuilds) {
  load();
  EXPECT_EQ(app().website(), api::dashboard_of_build());
  ASSERT_TRUE(lock(app().store)->set_meta(key::dashboard_url, std::string("https://stored.example")));
  EXPECT_EQ(app().website(), "https://stored.example");
  Account account;
  account.dashboard_url = "https://mine.example";
  app().account.set(account);
  EXPECT_EQ(app().website(), "https://mine.example");
}

TEST_F(AppStateTest, AgentLogsAreReadOnlyWhenSignedInAgreedAndSynced) {
  load();
  EXPECT_FALSE(app().reads_agent_logs(true)) << "nobody signed in";
  Account account;
  account.needs_consent = true;
  app().account.set(account);
  lock(app().sync_info)->last_synced_ms = MONDAY_10;
  EXPECT_FALSE(app().reads_agent_logs(true)) << "no consent yet";
  account.needs_consent = false;
  app().account.set(account);
  EXPECT_TRUE(app().reads_agent_logs(true));
  EXPECT_FALSE(app().reads_agent_logs(false));
  lock(app().sync_info)->last_synced_ms.reset();
  EXPECT_FALSE(app().reads_agent_logs(true)) << "before the first answer";
}

TEST_F(AppStateTest, FreeBreakLeftCountsTodaysFreeBreaksOnly) {
  load();
  act([&](tracker_core::Engine& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  EXPECT_EQ(app().free_break_left_ms(), 60 * MINUTE);
  act([&](tracker_core::Engine& e) { return e.take_break(MONDAY_10 + MINUTE, std::nullopt); });
  clock_.advance_ms(11 * MINUTE);
  act([&](tracker_core::Engine& e) { return e.back_to_work(MONDAY_10 + 11 * MINUTE); });
  EXPECT_EQ(app().free_break_left_ms(), 50 * MINUTE);
}

TEST_F(AppStateTest, NoteEndKeepsANoticeOnlyForTheMatchingEndOfToday) {
  load();
  auto session = [](std::optional<tracker_core::EndReason> reason, std::int64_t last) {
    tracker_core::Session s;
    s.id = "0190a0b0-c0d0-70e0-80f0-000000000009";
    s.started_ms = last - HOUR;
    s.last_activity_ms = last;
    s.ended_ms = last + MINUTE;
    s.end_reason = reason;
    return std::vector<tracker_core::Change>{s};
  };
  using R = tracker_core::EndReason;
  using C = notes::EndCause;
  const std::int64_t today = MONDAY_10 - HOUR;
  const std::int64_t yesterday = MONDAY_10 - 24 * HOUR;
  struct Case {
    std::optional<R> reason;
    std::int64_t last;
    C cause;
    bool kept;
  } cases[] = {
      {R::AutoEnded, today, C::Inactive, true}, {R::AutoEnded, today, C::Closed, true},
      {R::Ended, today, C::Inactive, false},    {R::Ended, today, C::Shutdown, true},
      {R::AutoEnded, today, C::Shutdown, false}, {R::AutoEnded, yesterday, C::Inactive, false},
  };
  for (const auto& c : cases) {
    app().forget_auto_end();
    EXPECT_EQ(app().note_end(session(c.reason, c.last), c.cause), c.kept)
        << notes::to_text(c.cause) << " at " << c.last;
    EXPECT_EQ(app().notes.auto_ended.get().has_value(), c.kept);
  }
  EXPECT_FALSE(app().note_end({}, C::Inactive));
}

TEST_F(AppStateTest, ForgettingTheAccountKeepsProjectsAndForgettingProjectsKeepsTasks) {
  load();
  offer({"A"});
  api::TaskOption task;
  task.id = "t1";
  task.project_id = "A";
  app().tasks.set({task});
  app().remember_pick("A");
  Account account;
  account.user.id = "u1";
  app().account.set(account);
  app().tolva.set("{}");
  app().seat_answered("claude", "own_plan");
  app().ask_seat_later("codex", MONDAY_10 + 7 * 24 * HOUR);
  {
    auto s = lock(app().store);
    ASSERT_TRUE(s->set_meta(key::account, account));
    ASSERT_TRUE(s->set_meta(key::note_draft, std::string("half a note")));
  }
  app().full_answer.take();

  app().forget_account();
  EXPECT_FALSE(app().account.get());
  EXPECT_FALSE(app().tolva.get());
  EXPECT_EQ(app().ai_seats.get(), api::AiSeats{});
  EXPECT_TRUE(app().seats_later.get().empty());
  EXPECT_TRUE(app().full_answer.take()) << "the next pass asks for everything";
  for (auto k : {key::account, key::ai_seats, key::ai_seats_later, key::note_draft}) EXPECT_EQ(meta_text(k), "<none>") << k;
  EXPECT_EQ(ids(app().projects.get()), std::vector<std::string>{"A"});
  EXPECT_EQ(app().tasks.get().size(), 1u);
  EXPECT_EQ(app().picks.get().last, "A");

  app().project_note.set("A is no longer available");
  lock(app().plans.meeting_notes)->push_back("stand-up");
  app().forget_projects();
  EXPECT_TRUE(app().projects.get().empty());
  EXPECT_EQ(app().picks.get(), Picks{});
  EXPECT_FALSE(app().project_note.get());
  EXPECT_TRUE(app().plans.meeting_notes.get().empty());
  EXPECT_EQ(app().tasks.get().size(), 1u);
  EXPECT_EQ(meta_text(key::project_picks), "<none>");
}

TEST_F(AppStateTest, SeatAnswersAndLaterTimesSurviveARestart) {
  before_load([&](store::Store& s) {
    ASSERT_TRUE(s.set_meta(key::ai_seats, api::AiSeats{{}, {"claude", "codex"}}));
  });
  load();
  app().seat_answered("claude", "company_seat");
  app().ask_seat_later("codex", 1234);
  load();
  EXPECT_EQ(app().ai_seats.get(), (api::AiSeats{{{"claude", "company_seat"}}, {"codex"}}));
  EXPECT_EQ(app().seats_later.get(), (std::map<std::string, std::int64_t>{{"codex", 1234}}));
}

}  // namespace
}  // namespace quorvane_lib::state
