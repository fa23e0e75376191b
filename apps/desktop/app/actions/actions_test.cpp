#include "apps/desktop/app/actions/actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/prompts/prompts.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/logged.h"
#include "apps/desktop/app/testing/options.h"

namespace quorvane_lib::actions {
namespace {

using quorvane_lib::testing::project;

using quorvane_lib::testing::HOUR;
using quorvane_lib::testing::MINUTE;
using quorvane_lib::testing::MONDAY_10;
using base::lock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace key = store::meta_key;

constexpr const char* REQUEST_ID = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

state::Account account(std::string role = "member", std::optional<std::string> approver = std::nullopt) {
  state::Account a;
  a.user = api::User{"u1", "Asha", "asha@example.in", std::move(role)};
  a.approver = std::move(approver);
  return a;
}

struct ActionsTest : quorvane_lib::testing::AppFixture {
  // The refusal table's cases reach the fixture from outside the test body.
  using AppFixture::act;
  using AppFixture::app;
  using AppFixture::app_;

  void SetUp() override { fresh(); }

  // A full answer just came and nothing asks for another.
  void forget_asks() {
    app().full_answer.came_with(std::nullopt);
    (void)app().full_answer.take();
  }
  // A new data folder: nothing of an earlier case stays.
  void fresh() {
    app_.reset();
    std::filesystem::remove_all(data_folder());
    load();
    app().account.set(account());
    app().projects.set({project("p1"), project("p2")});
    app().tasks.set({api::TaskOption{"t1", "p1", 1, "One", std::nullopt}});
  }
  void require_project() {
    tracker_core::Settings settings;
    settings.require_project = true;
    lock(app().engine)->set_settings(settings);
  }
  void start() { ASSERT_TRUE(start_work(shell_, app(), "p1", std::nullopt)); }
  // A break that uses the whole free hour, ended left_ms before its end.
  void use_free_break(std::int64_t left_ms) {
    act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
    act([](auto& e) { return e.take_break(MONDAY_10, std::nullopt); });
    act([&](auto& e) { return e.back_to_work(MONDAY_10 + HOUR - left_ms); });
    clock_.set_wall_ms(MONDAY_10 + 2 * HOUR);
  }
  std::int64_t change_count() { return lock(app().store)->change_count(); }
  // The status the last publish sent, as the tray got it.
  tracker_core::json::Out published() { return *store::detail::parse_any(*shell_.tray_status()); }

  quorvane_lib::testing::RecordingShell shell_;
  QuitTasks no_tasks_;
};

// The first failing check wins; a refusal changes, records and publishes
// nothing.
TEST_F(ActionsTest, RefusalsComeInOrderAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(ActionsTest&)> given;
    std::function<Result(ActionsTest&)> act;
    std::string refusal;
  };
  auto starting = [](std::optional<std::string> p, std::optional<std::string> t) {
    return [=](ActionsTest& f) { return start_work(f.shell_, f.app(), p, t); };
  };
  auto picking = [](std::optional<std::string> p, std::optional<std::string> t) {
    return [=](ActionsTest& f) { return set_project(f.shell_, f.app(), p, t); };
  };
  auto nothing = [](ActionsTest&) {};
  auto signed_out = [](ActionsTest& f) { f.app().account.set(std::nullopt); };
  auto no_consent = [](ActionsTest& f) {
    auto a = account();
    a.needs_consent = true;
    f.app().account.set(a);
  };
  auto required = [](ActionsTest& f) { f.require_project(); };
  auto approved_request = [](std::string status, tracker_core::RequestKind kind, bool use) {
    return [=](ActionsTest& f) {
      f.act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
      tracker_core::Request r{REQUEST_ID, f.app().engine.lock()->session()->id, kind, tracker_core::RequestSource::Asked,
                              "bank", std::nullopt, std::nullopt};
      f.app().record(std::vector<tracker_core::Change>{r});
      const std::pair<std::string, std::string> answer{REQUEST_ID, status};
      ASSERT_TRUE(lock(f.app().store)->set_request_statuses({&answer, 1}));
      if (use) f.act([](auto& e) { return e.take_break(MONDAY_10 + MINUTE, REQUEST_ID); });
    };
  };
  const std::string used_up_member =
      "Your free break time for today is used up. Ask your manager for a break, or take an urgent break.";

  const Case cases[] = {
      {"start: signed out, before the project check", signed_out, starting("gone", std::nullopt),
       std::string(SIGN_IN_FIRST)},
      {"start: consent before the project check", no_consent, starting("gone", "gone"), std::string(CONSENT_FIRST)},
      {"start: a project no longer offered, before the task", nothing, starting("gone", "gone"),
       std::string(PROJECT_GONE)},
      {"start: no project where one is required", required, starting(std::nullopt, "t1"), std::string(PROJECT_NEEDED)},
      {"start: a task without its project", nothing, starting(std::nullopt, "t1"), std::string(TASK_WITHOUT_PROJECT)},
      {"start: a task of another project", nothing, starting("p2", "t1"), std::string(TASK_GONE)},
      {"set project: no sign-in check", signed_out, picking("gone", std::nullopt), std::string(PROJECT_GONE)},
      {"set project: required", required, picking(std::nullopt, std::nullopt), std::string(PROJECT_NEEDED)},
      {"set project: task gone", nothing, picking("p1", "t9"), std::string(TASK_GONE)},
      {"break: free time used up", [](ActionsTest& f) { f.use_free_break(0); },
       [](ActionsTest& f) { return take_break(f.shell_, f.app(), 15, Lunch::No); }, used_up_member},
      {"break: used up, the owner's own text",
       [](ActionsTest& f) {
         f.use_free_break(0);
         f.app().account.set(account("owner"));
       },
       [](ActionsTest& f) { return take_break(f.shell_, f.app(), std::nullopt, Lunch::No); },
       "Your free break time for today is used up. Take a Break in the window starts another: yours are approved at "
       "once."},
      {"ask: a note of spaces, approver not exactly owner", [](ActionsTest& f) { f.app().account.set(account("member", "Owner")); },
       [](ActionsTest& f) { return ask_for_break(f.shell_, f.app(), " \t "); },
       "Write a few words for your manager, for example \"Bank visit, 30 minutes\"."},
      {"ask: the owner approves", [](ActionsTest& f) { f.app().account.set(account("member", "owner")); },
       [](ActionsTest& f) { return ask_for_break(f.shell_, f.app(), ""); },
       "Write a few words for the owner, for example \"Bank visit, 30 minutes\"."},
      {"approved break: still pending", approved_request("pending", tracker_core::RequestKind::ExtraBreak, false),
       [](ActionsTest& f) { return take_approved_break(f.shell_, f.app(), REQUEST_ID); }, std::string(NOT_APPROVED)},
      {"approved break: a meeting request", approved_request("approved", tracker_core::RequestKind::Meeting, false),
       [](ActionsTest& f) { return take_approved_break(f.shell_, f.app(), REQUEST_ID); }, std::string(NOT_APPROVED)},
      {"approved break: used already", approved_request("approved", tracker_core::RequestKind::ExtraBreak, true),
       [](ActionsTest& f) { return take_approved_break(f.shell_, f.app(), REQUEST_ID); }, std::string(NOT_APPROVED)},
      {"approved break: unknown id", nothing,
       [](ActionsTest& f) { return take_approved_break(f.shell_, f.app(), "not-a-uuid"); }, std::string(NOT_APPROVED)},
      {"meeting: no note", nothing, [](ActionsTest& f) { return start_meeting(f.shell_, f.app(), "  ", 30); },
       std::string(MEETING_NOTE_NEEDED)},
      {"away: not a break without a note", nothing,
       [](ActionsTest& f) { return answer_question(f.shell_, f.app(), "not_break", " "); },
       std::string(AWAY_NOTE_NEEDED)},
      {"quit: during work", [](ActionsTest& f) { f.start(); },
       [](ActionsTest& f) { return quit(f.shell_, f.app_, f.no_tasks_); }, std::string(END_WORK_FIRST)},
  };
  for (const auto& c : cases) {
    fresh();
    c.given(*this);
    shell_.clear();
    const auto writes = change_count();
    const auto picks = app().picks.get();
    const bool was_working = app().is_working();

    const Result result = c.act(*this);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.refusal) << c.name;
    EXPECT_TRUE(shell_.calls().empty()) << c.name;
    EXPECT_EQ(change_count(), writes) << c.name;
    EXPECT_EQ(app().picks.get(), picks) << c.name;
    EXPECT_EQ(app().is_working(), was_working) << c.name;
    EXPECT_FALSE(app().updates.quitting.load()) << c.name;
  }
}

TEST_F(ActionsTest, StartingWorkRemembersThePickClearsTheUpdateTimesAndPublishes) {
  app().updates.work_ended_ms = 5;
  app().updates.woke_ms = 6;
  app().updates.asked_ms = 7;
  forget_asks();
  ASSERT_TRUE(lock(app().store)->set_meta(key::whats_new, updates::WhatsNew{"1.0.27", "Notes", false}));

  ASSERT_TRUE(start_work(shell_, app(), "p1", "t1"));
  EXPECT_TRUE(app().is_working());
  EXPECT_EQ(app().picks.get().last, "p1");
  EXPECT_EQ(app().updates.work_ended_ms.load(), 0);
  EXPECT_EQ(app().updates.woke_ms.load(), 0);
  EXPECT_EQ(app().updates.asked_ms.load(), 0);
  EXPECT_TRUE(app().full_answer.take());
  EXPECT_TRUE(app().sync_wake.try_take());
  EXPECT_TRUE(app().wake.wait(std::chrono::nanoseconds(0)));
  EXPECT_THAT(meta_text(key::whats_new), HasSubstr("\"seen\":true"));
  EXPECT_EQ(shell_.count("emit status "), 1u);
  EXPECT_EQ(shell_.count("refresh_tray"), 1u);
  EXPECT_EQ(shell_.calls()[0], "emit status " + *shell_.tray_status()) << "the page and the tray get one value";
  EXPECT_EQ(published()["phase"], "working");
}

// With no page in view the status goes to the tray alone, and without the
// permissions, which only a page shows.
TEST_F(ActionsTest, APublishNoPageSeesTellsTheTrayAlone) {
  ASSERT_TRUE(start_work(shell_, app(), "p1", std::nullopt));
  shell_.clear();
  shell_.set_status_seen(false);
  publish(shell_, app());
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{"refresh_tray"});
  EXPECT_EQ(published()["phase"], "working");
  EXPECT_EQ(published()["permissions"]["inputMonitoring"], false) << "left unread";
  shell_.clear();
  shell_.set_status_seen(true);
  publish(shell_, app());
  EXPECT_EQ(shell_.calls().front(), "emit status " + *shell_.tray_status());
  EXPECT_EQ(published()["permissions"]["inputMonitoring"], true) << "Linux needs no leave to watch input";
}

// A declined engine call is no refusal: the tail runs, but what belongs to a
// real start does not happen.
TEST_F(ActionsTest, AStartTheEngineDeclinesStillPublishesButRemembersNothing) {
  start();
  app().picks.set({});
  app().updates.woke_ms = 6;
  forget_asks();
  shell_.clear();

  ASSERT_TRUE(start_work(shell_, app(), "p2", std::nullopt));
  EXPECT_EQ(app().picks.get().last, std::nullopt);
  EXPECT_EQ(app().updates.woke_ms.load(), 6);
  EXPECT_FALSE(app().full_answer.take());
  EXPECT_EQ(shell_.count("emit status "), 1u);
}

TEST_F(ActionsTest, SettingTheSameProjectRemembersThePickEvenWithoutAChange) {
  start();
  app().picks.set({});
  ASSERT_TRUE(set_project(shell_, app(), "p1", std::nullopt));
  EXPECT_EQ(app().picks.get().last, "p1");
}

TEST_F(ActionsTest, FromTheTrayWithNoProjectWhereOneIsRequiredOnlyTheWindowShows) {
  require_project();
  ASSERT_TRUE(start_work_from_tray(shell_, app()));
  EXPECT_THAT(shell_.calls(), ElementsAre("show"));
  EXPECT_FALSE(app().is_working());

  app().picks.set(state::Picks{"p2", {"p2"}});
  ASSERT_TRUE(start_work_from_tray(shell_, app()));
  EXPECT_TRUE(app().is_working());
}

TEST_F(ActionsTest, ABreakPlanEndsTheGivenMinutesAfterTheBreakStartsOrIsDeleted) {
  start();
  clock_.advance_ms(MINUTE);
  const std::int64_t t = app().now_ms();
  ASSERT_TRUE(take_break(shell_, app(), 15, Lunch::Yes));
  EXPECT_EQ(app().plans.break_plan.get(), (state::Timed{t, t + 900'000, true}));
  EXPECT_EQ(meta_text(key::break_plan), "{\"startedMs\":" + std::to_string(t) + ",\"endsMs\":" +
                                            std::to_string(t + 900'000) + ",\"lunch\":true}");

  for (std::optional<std::uint32_t> minutes : {std::optional<std::uint32_t>(0), std::optional<std::uint32_t>()}) {
    back_to_work(shell_, app());
    clock_.advance_ms(MINUTE);
    ASSERT_TRUE(take_break(shell_, app(), minutes, Lunch::No));
    EXPECT_FALSE(app().plans.break_plan.get());
    EXPECT_EQ(meta_text(key::break_plan), "<none>");
  }
}

TEST_F(ActionsTest, OneMillisecondOfFreeBreakLeftIsEnough) {
  use_free_break(1);
  ASSERT_TRUE(take_break(shell_, app(), std::nullopt, Lunch::No));
  EXPECT_EQ(published()["phase"], "on_break");
}

TEST_F(ActionsTest, TakingAnApprovedBreakClearsItsAnswerOnly) {
  start();
  tracker_core::Request r{REQUEST_ID, lock(app().engine)->session()->id, tracker_core::RequestKind::ExtraBreak,
                          tracker_core::RequestSource::Asked, "bank", std::nullopt, std::nullopt};
  app().record(std::vector<tracker_core::Change>{r});
  const std::pair<std::string, std::string> answer{REQUEST_ID, "approved"};
  ASSERT_TRUE(lock(app().store)->set_request_statuses({&answer, 1}));
  store::RequestView shown;
  shown.id = REQUEST_ID;
  shown.status = "approved";
  lock(app().answered)->add(shown);

  ASSERT_TRUE(take_approved_break(shell_, app(), REQUEST_ID));
  EXPECT_FALSE(app().answered.get().shown());
  EXPECT_EQ(published()["extraBreak"], true);
  EXPECT_EQ(lock(app().engine)->open_break()->request_id, REQUEST_ID);
}

TEST_F(ActionsTest, TheTailClearsWhatBelongsToOpenWork) {
  start();
  app().current_state.set(tracker_core::State::Active);
  app().last_agent.set(state::LastAgent{"codex", MONDAY_10});
  app().project_note.set("p9 was dropped");
  back_to_work(shell_, app());
  EXPECT_TRUE(app().current_state.get());
  EXPECT_TRUE(app().last_agent.get());
  EXPECT_FALSE(app().project_note.get());

  end_work(shell_, app());
  EXPECT_FALSE(app().current_state.get());
  EXPECT_FALSE(app().last_agent.get());
}

TEST_F(ActionsTest, EndingWorkTellsTheUpdateTaskOnlyWhenWorkEnded) {
  end_work(shell_, app());
  EXPECT_EQ(app().updates.work_ended_ms.load(), 0);
  EXPECT_FALSE(app().updates.task_wake.try_take());

  start();
  clock_.advance_ms(HOUR);
  forget_asks();
  end_work(shell_, app());
  EXPECT_EQ(app().updates.work_ended_ms.load(), MONDAY_10 + HOUR);
  EXPECT_TRUE(app().updates.act_now.load());
  EXPECT_TRUE(app().updates.task_wake.try_take());
  EXPECT_TRUE(app().full_answer.take());
}

// The quit tasks run when the test says, as the background would.
struct QuitTest : ActionsTest {
  QuitTasks tasks() {
    QuitTasks t;
    t.spawn = [this](std::function<void()> task) { spawned_.push_back(std::move(task)); };
    t.sync_once = [this](state::AppState&, std::chrono::steady_clock::time_point deadline) {
      steps_.push_back("sync");
      deadline_ = deadline;
    };
    t.install_on_quit = [this](ShellPort&, state::AppState&) { steps_.push_back("install"); };
    t.stop_updates = [this] { steps_.push_back("stop updates"); };
    return t;
  }
  void run_spawned() {
    for (auto& task : spawned_) task();
    spawned_.clear();
  }
  std::vector<std::function<void()>> spawned_;
  std::vector<std::string> steps_;
  std::chrono::steady_clock::time_point deadline_{};
};

TEST_F(QuitTest, QuitIsRefusedDuringWorkAndOtherwiseInstallsAndExits) {
  start();
  shell_.clear();
  EXPECT_EQ(quit(shell_, app_, tasks()), std::unexpected(std::string(END_WORK_FIRST)));
  EXPECT_TRUE(spawned_.empty());

  end_work(shell_, app());
  shell_.clear();
  ASSERT_TRUE(quit(shell_, app_, tasks()));
  EXPECT_TRUE(app().updates.quitting.load());
  EXPECT_TRUE(shell_.calls().empty()) << "nothing before the task runs";
  run_spawned();
  EXPECT_THAT(steps_, ElementsAre("install", "stop updates"));
  EXPECT_THAT(shell_.calls(), ElementsAre("exit 0"));
}

TEST_F(QuitTest, EndWorkAndQuitEndsWorkSyncsOnceBoundedThenExits) {
  start();
  shell_.clear();
  end_work_and_quit(shell_, app_, tasks());
  EXPECT_FALSE(app().is_working());
  EXPECT_TRUE(app().updates.quitting.load());
  EXPECT_EQ(published()["phase"], "not_working");
  EXPECT_TRUE(app().updates.task_wake.try_take());
  // The bound runs from when the task starts, however long that takes.
  const auto before = std::chrono::steady_clock::now();
  run_spawned();
  const auto after = std::chrono::steady_clock::now();
  EXPECT_THAT(steps_, ElementsAre("sync", "install", "stop updates"));
  EXPECT_GE(deadline_, before + LAST_SYNC_BOUND);
  EXPECT_LE(deadline_, after + LAST_SYNC_BOUND);
  EXPECT_EQ(shell_.calls().back(), "exit 0");
}

TEST_F(QuitTest, WorkStartedWhileClosingKeepsTheProgramOpen) {
  start();
  end_work_and_quit(shell_, app_, tasks());
  start();
  shell_.clear();
  run_spawned();
  EXPECT_EQ(shell_.count("exit"), 0u);
  EXPECT_FALSE(app().updates.quitting.load());
  EXPECT_THAT(steps_, ElementsAre("sync", "install")) << "the update loop goes on";
}

TEST_F(ActionsTest, PowerOffEndsAndRecordsWorkWithoutPublishingOrWaking) {
  start();
  shell_.clear();
  (void)app().sync_wake.try_take();
  forget_asks();
  end_work_for_shutdown(app());
  EXPECT_TRUE(app().updates.shutting_down.load());
  EXPECT_FALSE(app().is_working());
  EXPECT_TRUE(shell_.calls().empty());
  EXPECT_FALSE(app().sync_wake.try_take());
  EXPECT_FALSE(app().full_answer.take());
  const auto notice = lock(app().notes.auto_ended);
  ASSERT_TRUE(*notice);
  EXPECT_EQ((*notice)->cause, notes::EndCause::Shutdown);
}

TEST_F(ActionsTest, PowerOffSaysTheSystemIsShuttingDownNotWindows) {
  start();
  const std::string log = tracker_core::testing::logged([&] { end_work_for_shutdown(app()); });
  EXPECT_NE(log.find("Work ended because the system is shutting down"), std::string::npos) << log;
  EXPECT_EQ(log.find("Windows"), std::string::npos) << log;
}

// The session's end is told as what ended it: only a power-off is a
// shut-down. Each ends work as the person would, and keeps the notice.
TEST_F(ActionsTest, TheSessionsEndIsNotedAsWhatEndedIt) {
  struct Case {
    notes::EndCause cause;
    const char* said;
  } cases[] = {
      {notes::EndCause::Shutdown, "Work ended because the system is shutting down"},
      {notes::EndCause::LoggedOut, "Work ended because the session ended"},
      {notes::EndCause::Stopped, "Work ended because Quorvane was told to close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    fresh();
    start();
    const std::string log = tracker_core::testing::logged([&] { end_work_for_shutdown(app(), c.cause); });
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_FALSE(app().is_working());
    const auto notice = app().notes.auto_ended.get();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->cause, c.cause);
  }
}

TEST_F(ActionsTest, PowerOffWithNoWorkKeepsNoNotice) {
  end_work_for_shutdown(app());
  EXPECT_FALSE(app().notes.auto_ended.get());
  EXPECT_TRUE(app().updates.shutting_down.load());
}

std::atomic<int> violations{0};
void count_violation(base::Rank, base::Rank) { violations.fetch_add(1); }

// Every action, the status and the reminders once, with the lock order
// checked: an action that took a lock it (or a callee) already held would
// deadlock, and one taken out of order is counted.
TEST_F(QuitTest, EveryActionKeepsTheLockOrder) {
  violations = 0;
  const auto previous = base::lock_order::set_violation_handler(&count_violation);
  auto t = tasks();
  ASSERT_TRUE(start_work(shell_, app(), "p1", "t1"));
  ASSERT_TRUE(set_project(shell_, app(), "p2", std::nullopt));
  ASSERT_TRUE(answer_question(shell_, app(), "break", ""));
  ASSERT_TRUE(answer_question(shell_, app(), "not_break", "call"));
  ASSERT_TRUE(answer_question(shell_, app(), "dismiss", ""));
  ASSERT_TRUE(ask_for_break(shell_, app(), "bank"));
  urgent_break(shell_, app(), "");
  back_to_work(shell_, app());
  ASSERT_TRUE(take_break(shell_, app(), 10, Lunch::Yes));
  (void)break_used_up(app());
  back_to_work(shell_, app());
  ASSERT_FALSE(take_approved_break(shell_, app(), REQUEST_ID));
  ASSERT_TRUE(start_meeting(shell_, app(), "standup", 15));
  end_meeting(shell_, app());
  ASSERT_TRUE(start_work_from_tray(shell_, app()));
  prompts::check(shell_, app());
  (void)prompts::answer(shell_, app(), tracker_core::Prompt::Lunch, "take");
  prompts::give_more_time(app(), prompts::Running::Break, 5);
  prompts::forget_answers(app());
  prompts::keep_answers(app());
  end_work(shell_, app());
  ASSERT_TRUE(quit(shell_, app_, t));
  ASSERT_TRUE(start_work(shell_, app(), "p1", std::nullopt));
  end_work_and_quit(shell_, app_, t);
  run_spawned();
  close_unless_working(shell_, app(), t);
  end_work_for_shutdown(app());
  publish(shell_, app());
  base::lock_order::set_violation_handler(previous);
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(base::lock_order::held_count(), 0u);
}

}  // namespace
}  // namespace quorvane_lib::actions
