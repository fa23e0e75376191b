#include "apps/desktop/app/state/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/options.h"
#include "tracker-core/engine.h"
#include "tracker-core/json.h"
#include "tracker-core/testing/fake_platform.h"
#include "tracker-core/testing/manual_clock.h"
#include "tracker-core/testing/scoped_env.h"
#include "tracker-macos/mac_impl/skips.h"
#include "tracker-macos/mac_system.h"

namespace quorvane_lib::state {
namespace {

using quorvane_lib::testing::project;

using quorvane_lib::testing::HOUR;
using quorvane_lib::testing::MINUTE;
using quorvane_lib::testing::MONDAY_10;
using tracker_core::json::Out;
namespace key = store::meta_key;

// The page's tests read this file too: the program and the page agree on the
// status through it. QUORVANE_WRITE_FIXTURES=1 writes it anew.
const std::filesystem::path FIXTURE =
    std::filesystem::path(QUORVANE_SOURCE_DIR) / "apps/desktop/app/state/testdata/status.json";

api::TaskOption task(std::string id, std::string project_id, std::int64_t number) {
  return api::TaskOption{std::move(id), std::move(project_id), number, "Task " + std::to_string(number), std::nullopt};
}

Account account(std::string role = "member", std::optional<std::string> approver = "owner") {
  Account a;
  a.user = api::User{"u1", "Asha", "asha@example.in", std::move(role)};
  a.team = api::Team{"t1", "Design"};
  a.approver = std::move(approver);
  return a;
}

Out parsed(const Status& status) { return *store::detail::parse_any(write(status)); }

struct StatusTest : quorvane_lib::testing::AppFixture {
  void SetUp() override {
    // The permissions are the machine's own: with no screen to copy,
    // Screen Recording reads the same wherever the test runs.
    env.set("DISPLAY", nullptr).set("WAYLAND_DISPLAY", nullptr);
    load();
  }

  tracker_core::testing::ScopedEnv env;
};

// Each key with the JSON types it may take, in the order they are written.
struct KeyType {
  const char* key;
  const char* types;  // "object", "number|null", ...
};

constexpr KeyType KEYS[] = {
    {"account", "object|null"},       {"phase", "string"},
    {"sessionStartedMs", "number|null"}, {"breakStartedMs", "number|null"},
    {"extraBreak", "boolean"},        {"meetingStartedMs", "number|null"},
    {"meetingNote", "string|null"},   {"freeBreakLeftMs", "number"},
    {"question", "object|null"},      {"requests", "array"},
    {"current", "string|null"},       {"nowMs", "number"},
    {"deviceName", "string"},         {"system", "string"},
    {"permissions", "object"},        {"server", "string"},
    {"sync", "object"},               {"screenshotsPerHour", "number"},
    {"unusualChecks", "boolean"},     {"agentWorkMinutes", "number"},
    {"webWaitOn", "boolean"},         {"machineWaitOn", "boolean"},
    {"aiTokenReading", "boolean"},    {"unusual", "string|null"},
    {"unusualSinceMs", "number|null"}, {"meetingAutoMinutes", "number"},
    {"version", "string"},            {"update", "object|null"},
    {"download", "object|null"},      {"whatsNew", "object|null"},
    {"projects", "array"},            {"currentProject", "object|null"},
    {"projectRequired", "boolean"},   {"lastProject", "string|null"},
    {"projectNote", "string|null"},   {"tasks", "array"},
    {"currentTask", "object|null"},   {"taskToasts", "boolean"},
    {"agent", "string|null"},         {"lastEmail", "string|null"},
    {"prompt", "string|null"},        {"breakEndsMs", "number|null"},
    {"breakIsLunch", "boolean"},      {"meetingEndsMs", "number|null"},
    {"meetingNotes", "array"},        {"schedule", "object|null"},
    {"timeZone", "string"},           {"country", "string"},
    {"clock24", "boolean"},           {"shortcuts", "boolean"},
    {"hotKeys", "string"},            {"noteKey", "boolean"},
    {"noteKeyTypes", "boolean"},
    {"crashReports", "boolean"},      {"workedSeconds", "number"},
    {"pauseCountsFromMs", "number|null"}, {"promptAskedBefore", "boolean"},
    {"answered", "object|null"},      {"closeHint", "string|null"},
    {"tolva", "any"},                 {"signedOut", "object|null"},
    {"autoEnded", "object|null"},     {"seatQuestion", "string|null"},
    {"aiSeats", "array"},             {"ownerPlan", "object|null"},
    {"screenshotSkips", "object"},
};

std::string type_of(const Out& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

void expect_keys_and_types(const Out& status) {
  ASSERT_TRUE(status.is_object());
  ASSERT_EQ(status.size(), std::size(KEYS));
  std::size_t i = 0;
  for (const auto& [name, value] : status.items()) {
    const KeyType& want = KEYS[i++];
    EXPECT_EQ(name, want.key) << "key " << i;
    const std::string types = std::string("|") + want.types + "|";
    if (types != "|any|") {
      EXPECT_NE(types.find("|" + type_of(value) + "|"), std::string::npos) << name << " is " << type_of(value);
    }
  }
}

// A working day: signed in, two breaks of the rules' kind, projects and a
// task, a planned meeting running now, and every notice the page can show.
TEST_F(StatusTest, AScriptedDayWritesEveryKeyWithItsTypeAsTheFixtureHoldsIt) {
  tracker_core::Settings settings;
  settings.require_project = true;
  settings.screenshots_per_hour = 6;
  lock(app().engine)->set_settings(settings);
  app().account.set(account());
  app().projects.set({project("p1", "Project p1", {.client = "Acme", .color = "teal"}),
                      project("p2", "Project p2", {.color = "teal"})});
  app().tasks.set({task("t1", "p1", 12), task("t2", "p2", 7)});
  app().ai_seats.set(api::AiSeats{{{"claude", "own_plan"}}, {"codex", "claude"}});
  app().tolva.set(R"({"earned":3,"pieces":7})");
  app().owner_plan.set(api::OwnerPlan{"trial", "Your trial ends soon", "Upgrade", "/billing"});
  app().close_hint.set(CloseHint::Note);
  app().updates.status.set(updates::UpdateStatus{"1.0.28", false});
  app().updates.download.set(updates::DownloadStatus{"1.0.28", 40, false});
  app().plans.current_prompt.set(tracker_core::Prompt::MeetingOver);
  lock(app().sync_info)->last_synced_ms = MONDAY_10 - MINUTE;
  // Screenshots skipped for a quarter of an hour, for two causes.
  {
    namespace skips = tracker_macos::mac_impl::skips;
    const std::int64_t now_ns = tracker_macos::host_system().mono_ns();
    app().screenshot_skips->skipped(skips::Cause::Bus, now_ns - 15 * MINUTE * 1'000'000 - 30'000'000'000);
    app().screenshot_skips->skipped(skips::Cause::Switch, now_ns);
  }
  {
    auto s = lock(app().store);
    ASSERT_TRUE(s->set_meta(key::last_email, std::string("asha@example.in")));
    ASSERT_TRUE(s->set_meta(key::whats_new, updates::WhatsNew{"1.0.27", "Faster start", false}));
  }

  act([](auto& e) { return e.start_work(MONDAY_10, "p1", "t1"); });
  clock_.advance_ms(30 * MINUTE);
  act([&](auto& e) { return e.take_break(MONDAY_10 + 30 * MINUTE, std::nullopt); });
  clock_.advance_ms(15 * MINUTE);
  act([&](auto& e) { return e.back_to_work(MONDAY_10 + 45 * MINUTE); });
  clock_.advance_ms(15 * MINUTE);
  act([&](auto& e) { return e.start_meeting(MONDAY_10 + HOUR, "Client visit"); });
  time_meeting(app(), 30, "Client visit");
  clock_.advance_ms(10 * MINUTE);

  const Status status = app().status();
  const Out json = parsed(status);
  expect_keys_and_types(json);
  EXPECT_EQ(status.phase, tracker_core::Phase::InMeeting);
  EXPECT_EQ(status.meeting_ends_ms, MONDAY_10 + 90 * MINUTE);
  EXPECT_EQ(status.seat_question, "codex");
  ASSERT_TRUE(status.current_task);
  EXPECT_EQ(status.current_task->id, "t1");
  EXPECT_TRUE(status.whats_new);
  EXPECT_EQ(json["tolva"]["earned"], 3);
  EXPECT_EQ(status.screenshot_skips,
            (ScreenshotSkips{{{"accessibilitySwitch", 1}, {"accessibilityBus", 1}},
                             "No screenshots for 15 minutes: the desktop's accessibility switch doesn't answer"}));

  const std::string text = write(status) + "\n";
  if (const char* w = std::getenv("QUORVANE_WRITE_FIXTURES"); w && std::string_view(w) == "1") {
    std::filesystem::create_directories(FIXTURE.parent_path());
    std::ofstream(FIXTURE, std::ios::binary) << text;
  }
  std::ifstream in(FIXTURE, std::ios::binary);
  ASSERT_TRUE(in) << FIXTURE << " is missing; QUORVANE_WRITE_FIXTURES=1 writes it";
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), text) << "the status changed: write the fixture anew and update the page's reading of it";
}

TEST_F(StatusTest, NotWorkingAndSignedOutTheOptionalKeysAreNull) {
  const Status status = app().status();
  const Out json = parsed(status);
  expect_keys_and_types(json);
  EXPECT_EQ(json["phase"], "not_working");
  for (const char* name : {"account", "sessionStartedMs", "breakStartedMs", "meetingStartedMs", "unusual",
                           "unusualSinceMs", "agent", "question", "currentProject", "currentTask", "prompt",
                           "autoEnded", "tolva", "lastEmail", "whatsNew"})
    EXPECT_TRUE(json[name].is_null()) << name;
  EXPECT_EQ(json["extraBreak"], false);
  EXPECT_EQ(json["aiTokenReading"], false);
  EXPECT_EQ(json["noteKeyTypes"], false);
  EXPECT_EQ(json["system"], "linux");
  EXPECT_EQ(json["server"], "https://127.0.0.1:9");
}

TEST_F(StatusTest, ABreakPlanOfAnotherBreakIsNotShown) {
  act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  act([](auto& e) { return e.take_break(MONDAY_10 + MINUTE, std::nullopt); });
  app().plans.break_plan.set(Timed{MONDAY_10, MONDAY_10 + HOUR, true});
  Status status = app().status();
  EXPECT_EQ(status.phase, tracker_core::Phase::OnBreak);
  EXPECT_FALSE(status.break_ends_ms);
  EXPECT_FALSE(status.break_is_lunch);

  app().plans.break_plan.set(Timed{MONDAY_10 + MINUTE, MONDAY_10 + HOUR, true});
  status = app().status();
  EXPECT_EQ(status.break_ends_ms, MONDAY_10 + HOUR);
  EXPECT_TRUE(status.break_is_lunch);
}

TEST_F(StatusTest, SeatQuestionAndSeatListFollowTheAnswersAndThePutOffTimes) {
  struct Case {
    const char* name;
    api::AiSeats seats;
    std::map<std::string, std::int64_t> later;
    std::optional<std::string> question;
    std::vector<SeatAnswer> list;
  };
  const Case cases[] = {
      {"A put off to later: B", {{}, {"A", "B"}}, {{"A", MONDAY_10 + 1}}, "B", {{"A", {}}, {"B", {}}}},
      {"A put off to a time passed: A", {{}, {"A", "B"}}, {{"A", MONDAY_10}}, "A", {{"A", {}}, {"B", {}}}},
      {"every tool put off", {{}, {"A"}}, {{"A", MONDAY_10 + 1}}, std::nullopt, {{"A", {}}}},
      {"answered first, sorted, once", {{{"B", "x"}}, {"B", "A"}}, {}, "B", {{"A", {}}, {"B", "x"}}},
      {"nothing to ask", {}, {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    app().ai_seats.set(c.seats);
    app().seats_later.set(c.later);
    const Status status = app().status();
    EXPECT_EQ(status.seat_question, c.question) << c.name;
    EXPECT_EQ(status.ai_seats, c.list) << c.name;
  }
}

TEST_F(StatusTest, AutoEndedShowsOnlyTodaysNoticeWhileNoWorkIsOpen) {
  const std::int64_t today = lock(app().engine)->settings().schedule.day_start_ms(MONDAY_10);
  const notes::AutoEnded notice{MONDAY_10 - HOUR, 60, today, notes::EndCause::Inactive};
  {
    auto s = lock(app().store);
    app().notes.set_auto_ended(*s, notice);
  }
  EXPECT_EQ(app().status().auto_ended, notice);
  act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  EXPECT_FALSE(app().status().auto_ended) << "a new session is open";
  act([](auto& e) { return e.end_work(MONDAY_10 + MINUTE); });
  {
    auto s = lock(app().store);
    app().notes.set_auto_ended(*s, notes::AutoEnded{notice.ended_ms, 60, today - 24 * HOUR, notice.cause});
  }
  EXPECT_FALSE(app().status().auto_ended) << "a notice of an earlier day";
}

TEST_F(StatusTest, TheAgentIsNamedForTenSecondsAndNotOnABreak) {
  act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  app().last_agent.set(LastAgent{"claude_code", MONDAY_10});
  const auto name = app().status().agent;
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  clock_.advance_ms(10'000);
  EXPECT_EQ(app().status().agent, name) << "10 s after: still seen";
  clock_.advance_ms(1);
  EXPECT_FALSE(app().status().agent);

  app().last_agent.set(LastAgent{"claude_code", app().now_ms()});
  act([&](auto& e) { return e.take_break(app().now_ms(), std::nullopt); });
  EXPECT_FALSE(app().status().agent) << "on a break";
}

// A browser window not read on the accessibility bus is told by what
// happened, under its own key, and the status bar's warning names it.
TEST_F(StatusTest, ABrowserWindowNotReadOnTheBusIsToldByItsCause) {
  namespace skips = tracker_macos::mac_impl::skips;
  struct Case {
    skips::Cause cause;
    const char* key;
    const char* told;
  } cases[] = {
      {skips::Cause::Bus, "accessibilityBus", "the accessibility bus doesn't answer"},
      {skips::Cause::OffBus, "browserOffBus",
       "a browser isn't on the accessibility bus (one started before the accessibility switch was on must be "
       "restarted)"},
      {skips::Cause::Unlisted, "browserWindowNotFound",
       "a browser window isn't found among its browser's windows on the accessibility bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::int64_t now_ns = tracker_macos::host_system().mono_ns();
    app().screenshot_skips->skipped(c.cause, now_ns - 11 * MINUTE * 1'000'000);
    const ScreenshotSkips shown = app().status().screenshot_skips;
    EXPECT_NE(std::ranges::find(shown.counts, std::pair<std::string, std::uint64_t>{c.key, 1}), shown.counts.end());
    EXPECT_EQ(shown.stopped, std::string("No screenshots for 11 minutes: ") + c.told);
    app().screenshot_skips->work_ended();
  }
}

TEST_F(StatusTest, TheCurrentTaskIsFoundByItsIdWhateverItsProject) {
  app().projects.set({project("p1")});
  app().tasks.set({task("t9", "p-other", 3)});
  act([](auto& e) { return e.start_work(MONDAY_10, "p1", "t9"); });
  const Status status = app().status();
  ASSERT_TRUE(status.current_task);
  EXPECT_EQ(status.current_task->project_id, "p-other");
  ASSERT_TRUE(status.current_project);
  EXPECT_EQ(status.current_project->id, "p1");

  app().projects.set({});
  EXPECT_FALSE(app().status().current_project) << "no longer offered";
}

// A pause counts while the person still seems to be at the machine, or
// while an agent seen in the last ten seconds works for them.
TEST(StatusOf, ThePauseCountsWhileThePersonSeemsThereOrAnAgentWorks) {
  constexpr std::int64_t SEC = 1'000;
  tracker_core::ManualClock clock{MONDAY_10};
  tracker_core::CountingIds ids;
  tracker_core::Engine engine{tracker_core::Settings{}, tracker_core::OpenWork{}, clock, ids};
  tracker_core::testing::FakePlatform fake;
  fake.front = tracker_core::platform::Foreground{"Editor", std::nullopt, false};
  engine.start_work(MONDAY_10, std::nullopt, std::nullopt);
  (void)engine.on_sample(fake.sample(MONDAY_10 + 5 * SEC));
  const std::int64_t last_input = MONDAY_10 + 50 * SEC;
  fake.pending_input.person.seconds = {last_input};
  (void)engine.on_sample(fake.sample(last_input + SEC));

  struct Case {
    const char* name;
    std::int64_t now;
    std::optional<std::int64_t> agent_seen;
    std::optional<std::int64_t> counts_from;
  };
  const Case cases[] = {
      {"there, no agent", last_input + 20 * SEC, std::nullopt, last_input + SEC},
      {"gone, no agent", last_input + 40 * SEC, std::nullopt, std::nullopt},
      {"gone, an agent seen now", last_input + 40 * SEC, last_input + 40 * SEC, last_input + SEC},
      {"gone, an agent seen 11 s ago", last_input + 40 * SEC, last_input + 29 * SEC, std::nullopt},
  };
  for (const Case& c : cases) {
    StatusParts parts;
    parts.now_ms = c.now;
    if (c.agent_seen) parts.last_agent = LastAgent{"claude_code", *c.agent_seen};
    const Status status = status_of(engine, std::move(parts));
    EXPECT_EQ(status.phase, tracker_core::Phase::Working) << c.name;
    EXPECT_EQ(status.pause_counts_from_ms, c.counts_from) << c.name;
    EXPECT_EQ(status.agent.has_value(), c.counts_from && c.agent_seen) << c.name;
  }
}

// The day summary is read again only after a write other than a progress
// save, or on a new day. A planted value in the cache shows whether it was.
TEST_F(StatusTest, TheTodayCacheLastsUntilANewMinuteOrDayButNotAProgressSave) {
  act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  (void)app().status();
  auto plant = [&] {
    auto cache = lock(app().today_cache);
    ASSERT_TRUE(*cache);
    (*cache)->worked_seconds = 50'000;
  };
  auto base_kept = [&] { return app().status().worked_seconds >= 50'000; };

  plant();
  EXPECT_TRUE(base_kept()) << "nothing was written";
  app().record({});  // saves the open session's progress only
  EXPECT_TRUE(base_kept()) << "a progress save";

  tracker_core::MinuteRecord minute;
  minute.minute_ms = MONDAY_10;
  minute.state = tracker_core::State::Active;
  minute.active_seconds = 60;
  const std::string session = lock(app().engine)->session()->id;
  const std::vector<tracker_core::Change> closed{tracker_core::MinuteChange{session, minute}};
  app().record(closed);
  EXPECT_FALSE(base_kept()) << "a new minute row";

  plant();
  clock_.advance_ms(24 * HOUR);
  EXPECT_FALSE(base_kept()) << "a new day";
}

}  // namespace
}  // namespace quorvane_lib::state
