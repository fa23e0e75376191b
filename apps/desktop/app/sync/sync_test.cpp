#include "apps/desktop/app/sync/sync.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "apps/desktop/app/credentials/credentials.h"
#include "apps/desktop/app/credentials/testing/memory_store.h"
#include "apps/desktop/app/credentials/testing/secret_service_session.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "apps/desktop/app/testing/service_fault.h"
#include "tools/fake-service/fake_service.h"
#include "tools/fake-service/state.h"
#include "tracker-core/testing/fake_platform.h"
#include "tracker-core/testing/poll.h"
#include "tracker-core/testing/scripted_pause.h"

namespace quorvane_lib::sync {
namespace {

using fake_service::Fault;
using fake_service::FaultKind;
using fake_service::Json;
using fake_service::State;
using testing::fault_on;
using testing::MINUTE;
using testing::MONDAY_10;

constexpr const char* EMAIL = "asha@example.com";
constexpr const char* SESSION = "0190a0b0-c0d0-70e0-80f0-000000000001";

class SyncTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    keep_log();
    auto started = fake_service::FakeService::start();
    ASSERT_TRUE(started) << started.error();
    fake = std::move(*started);
    const std::string token = fake->with([](State& s) {
      s.add_account(EMAIL, "pw", "Asha");
      s.server_time_ms = MONDAY_10;  // with the test's clock, no offset
      s.company.setup = "setup-1";
      return s.add_device(EMAIL);
    });
    keyring = std::make_shared<credentials::MemoryStore>();
    credentials::install(std::shared_ptr<credentials::CredentialStore>(keyring));
    ASSERT_TRUE(credentials::save(token));
    ++round;
    load_app();
  }

  void TearDown() override {
    app_.reset();
    fake.reset();
    credentials::install(std::shared_ptr<credentials::CredentialStore>(std::make_shared<credentials::MemoryStore>()));
    tracker_core::log::close_file();
  }

  void load_app() {
    app_.reset();
    state::LoadSetup s = setup();
    s.data_folder = dir_.path() / ("data-" + std::to_string(round));  // a fresh one per round of a table
    s.api->origin = fake->origin();
    s.api->extra_ca_pem = fake->ca_pem();
    s.api->clock = &clock_;
    s.api->system_ca_file = system_ca_file;
    s.api->second = api_second;
    auto loaded = state::AppState::load(s);
    ASSERT_TRUE(loaded) << loaded.error().text;
    app_ = std::move(*loaded);
  }

  Sync sync() {
    Hooks hooks;
    hooks.publish = [this] { ++publishes; };
    hooks.end_work = [this] { act([&](tracker_core::Engine& e) { return e.end_work(app().now_ms()); }); };
    hooks.forget_note = [this] { ++forgotten_notes; };
    return Sync{app_, shell, std::move(hooks)};
  }

  void pass() {
    Sync s = sync();
    run_once(s);
  }

  // An ended session with count waiting minutes, the last one a minute ago.
  void add_minutes(int count) {
    auto s = base::lock(app().store);
    auto& db = store::StoreProbe::connection(*s);
    const std::int64_t first = MONDAY_10 - count * MINUTE;
    ASSERT_TRUE(db.run("insert into sessions (id, started_ms, ended_ms, end_reason, last_activity_ms)\n"
                       "values (?1, ?2, ?3, 'ended', ?3)",
                       SESSION, first, MONDAY_10));
    ASSERT_TRUE(db.exec("begin"));
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(db.run("insert into minutes (minute_ms, session_id, state) values (?1, ?2, 'active')",
                         first + i * MINUTE, SESSION));
    ASSERT_TRUE(db.exec("commit"));
  }

  std::uint32_t waiting_minutes() {
    auto s = base::lock(app().store);
    auto w = s->waiting_minutes();
    EXPECT_TRUE(w);
    return w ? w->count : 0;
  }

  // The sync requests the service saw: minutes carried and answer asked.
  std::vector<std::pair<std::size_t, std::string>> syncs() {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (const auto& seen : fake->with([](State& s) { return s.seen; })) {
      if (seen.path != "/api/desktop/sync") continue;
      const Json body = Json::parse(seen.body);
      out.emplace_back(body["minutes"].size(), body["answer"].get<std::string>());
    }
    return out;
  }

  std::size_t requests_to(std::string_view path) {
    std::size_t n = 0;
    for (const auto& p : fake->with([](State& s) { return s.paths(); }))
      if (p == "/api/desktop" + std::string(path)) ++n;
    return n;
  }

  std::unique_ptr<fake_service::FakeService> fake;
  std::shared_ptr<credentials::MemoryStore> keyring;
  // The system's certificate bundle the client reads; none: curl's own.
  std::optional<std::filesystem::path> system_ca_file;
  // How long a second of the client's time-outs lasts.
  std::chrono::milliseconds api_second{1000};
  testing::RecordingShell shell;
  int publishes = 0;
  int forgotten_notes = 0;
  int round = 0;
};

TEST_F(SyncTest, ABacklogGoesInBatchesAndOnlyTheLastAsksForTheFullAnswer) {
  pass();  // the service has answered this device before
  app().full_answer.ask();
  add_minutes(2500);
  publishes = 0;
  pass();

  using Batch = std::pair<std::size_t, std::string>;
  EXPECT_EQ(syncs(), (std::vector<Batch>{{0, "full"}, {1000, "light"}, {1000, "light"}, {500, "full"}}));
  EXPECT_EQ(fake->with([](State& s) { return s.rows["minutes"].size(); }), 2500u);
  EXPECT_EQ(waiting_minutes(), 0u);
  const state::SyncInfo info = app().sync_info.get();
  EXPECT_EQ(info.last_synced_ms, MONDAY_10);
  EXPECT_EQ(info.last_sent_ms, MONDAY_10);
  EXPECT_EQ(info.waiting_minutes, 0u);
  EXPECT_EQ(info.problem, std::nullopt);
  EXPECT_EQ(publishes, 1);
  // The full answer came: a pass right after asks for a light one.
  EXPECT_FALSE(app().full_answer.take());
}

TEST_F(SyncTest, ADevicesFirstSyncAsksForAFullAnswerWhateverTookTheWish) {
  // A device the service never answered refuses a light answer.
  const std::string fresh = fake->with([](State& s) {
    std::string token = s.add_device(EMAIL);
    s.synced_tokens.erase(token);
    return token;
  });
  pass();  // under the old device: the wish is taken and met
  ASSERT_FALSE(app().full_answer.take());
  ASSERT_TRUE(credentials::save(fresh));
  add_minutes(1500);
  pass();
  pass();  // the device is answered now: back to the usual rule

  using Batch = std::pair<std::size_t, std::string>;
  EXPECT_EQ(syncs(), (std::vector<Batch>{{0, "full"}, {1000, "full"}, {500, "light"}, {0, "light"}}));
  EXPECT_EQ(app().sync_info.get().problem, std::nullopt);
  EXPECT_EQ(fake->with([](State& s) { return s.violations; }), std::vector<std::string>{});
}

TEST_F(SyncTest, WorkStartedAgainWithinTheMinuteItEndedSendsBothSessionsMinute) {
  tracker_core::testing::FakePlatform machine;
  machine.front = tracker_core::platform::Foreground{"Editor", std::nullopt, false};
  // A tick every 5 s, the person typing, until before `until`.
  const auto work_until = [&](std::int64_t from, std::int64_t until) {
    for (std::int64_t t = from; t < until; t += 5'000) {
      clock_.set_wall_ms(t);
      machine.pending_input.person.seconds = {t - 1'000};
      act([&](tracker_core::Engine& e) { return e.on_sample(machine.sample(t)); });
    }
  };
  // No pass runs before both minutes are written, as when offline.
  act([](tracker_core::Engine& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  work_until(MONDAY_10 + 5'000, MONDAY_10 + 25'000);
  act([](tracker_core::Engine& e) { return e.end_work(MONDAY_10 + 25'000); });
  act([](tracker_core::Engine& e) { return e.start_work(MONDAY_10 + 40'000, std::nullopt, std::nullopt); });
  work_until(MONDAY_10 + 45'000, MONDAY_10 + 3 * MINUTE);
  act([](tracker_core::Engine& e) { return e.end_work(MONDAY_10 + 3 * MINUTE); });
  EXPECT_EQ(waiting_minutes(), 4u) << "the first session's one and the second's three";

  pass();

  const auto sent = fake->with([](State& s) { return s.rows["minutes"]; });
  std::map<std::string, std::set<std::string>> sessions_by_minute;
  for (const auto& [key, row] : sent) {
    const Json minute = Json::parse(row);
    sessions_by_minute[minute["minute"]].insert(minute["sessionId"]);
  }
  ASSERT_EQ(sessions_by_minute.size(), 3u);
  EXPECT_EQ(sessions_by_minute.begin()->second.size(), 2u) << "both sessions' 10:00";
  EXPECT_EQ(waiting_minutes(), 0u);
  EXPECT_EQ(meta_text(store::meta_key::held_minutes), "<none>");
}

TEST_F(SyncTest, AFailureInTheMiddleKeepsTheWishForAFullAnswer) {
  pass();  // a full answer comes now, so only a kept wish asks for another
  ASSERT_FALSE(app().full_answer.take());
  app().full_answer.ask();
  add_minutes(2500);
  fake->fault(fault_on("/sync", FaultKind::Answer, 500, "{}", 1));
  pass();

  using Batch = std::pair<std::size_t, std::string>;
  EXPECT_EQ(syncs(), (std::vector<Batch>{{0, "full"}, {1000, "light"}, {1000, "light"}}));
  EXPECT_EQ(waiting_minutes(), 1500u);
  EXPECT_EQ(app().sync_info.get().problem,
            "Can't send your time right now. It's saved on this PC and Quorvane keeps trying.");
  EXPECT_TRUE(app().full_answer.take());
  EXPECT_EQ(publishes, 2);
}

TEST_F(SyncTest, ASignOutOnTheServerEndsWorkDeletesTheTokenAndKeepsTheNotice) {
  for (const bool working : {true, false}) {
    SCOPED_TRACE(working ? "work open" : "no work open");
    SetUp();
    if (working)
      act([](tracker_core::Engine& e) { return e.start_work(MONDAY_10 - MINUTE, std::nullopt, std::nullopt); });
    pass();
    ASSERT_TRUE(app().account.get().has_value());
    fake->with([](State& s) { s.sign_out_devices(EMAIL); });
    clock_.advance_ms(MINUTE);
    publishes = 0;
    pass();

    EXPECT_FALSE(app().is_working());
    EXPECT_EQ(credentials::load(), std::nullopt);
    EXPECT_EQ(app().account.get(), std::nullopt);
    EXPECT_EQ(forgotten_notes, 1);
    const auto notice = app().notes.signed_out.get();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->day_ended_ms, working ? std::optional<std::int64_t>(app().now_ms()) : std::nullopt);
    EXPECT_NE(meta_text(store::meta_key::signed_out), "<none>");
    EXPECT_EQ(shell.count("show_quietly"), 1u);
    EXPECT_EQ(publishes, 2);  // at the sign-out and at the end of the pass
    EXPECT_NE(log_text().find("The server signed this PC out"), std::string::npos);

    // Signed out, a pass does nothing at all.
    const std::size_t seen = fake->with([](State& s) { return s.seen.size(); });
    pass();
    EXPECT_EQ(fake->with([](State& s) { return s.seen.size(); }), seen);
    EXPECT_EQ(publishes, 2);
    TearDown();
    shell.clear();
    forgotten_notes = 0;
    clock_.set_wall_ms(MONDAY_10);
  }
}

TEST_F(SyncTest, AKeyringWithoutTheTokenSignsOutButKeepsTheRecords) {
  pass();
  ASSERT_TRUE(app().account.get().has_value());
  act([](tracker_core::Engine& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  {
    auto s = base::lock(app().store);
    const std::vector<std::uint8_t> jpeg{0xff, 0xd8, 0xff};
    ASSERT_TRUE(s->add_screenshot("0190a0b0-c0d0-70e0-80f0-0000000000c1", SESSION, MONDAY_10, jpeg, {}));
  }
  clock_.advance_ms(MINUTE);
  const std::size_t seen = fake->with([](State& s) { return s.seen.size(); });
  publishes = 0;

  // A locked keyring is no missing token: nothing is sent, nobody signed out.
  keyring->refuse_reads("the keyring is locked", credentials::StoreErrorKind::Locked);
  pass();
  EXPECT_TRUE(app().account.get().has_value());
  EXPECT_TRUE(app().is_working());
  EXPECT_EQ(shell.count("show_quietly"), 0u);
  EXPECT_EQ(app().sync_info.get().problem, KEYRING_LOCKED_PROBLEM);
  EXPECT_EQ(publishes, 1);
  publishes = 0;

  // Emptied: the person sees that they are signed out.
  keyring->refuse_reads(std::nullopt);
  ASSERT_TRUE(keyring->remove(credentials::SERVICE, credentials::DEVICE_TOKEN_ACCOUNT));
  pass();
  EXPECT_EQ(app().account.get(), std::nullopt);
  EXPECT_EQ(meta_text(store::meta_key::account), "<none>") << "signed out after a restart too";
  EXPECT_FALSE(app().is_working());
  EXPECT_EQ(forgotten_notes, 1);
  EXPECT_EQ(shell.count("show_quietly"), 1u);
  EXPECT_EQ(publishes, 1);
  EXPECT_EQ(app().notes.signed_out.get(), std::nullopt) << "the service signed nobody out";
  EXPECT_NE(log_text().find("The keyring holds no sign-in for this PC"), std::string::npos);
  EXPECT_EQ(fake->with([](State& s) { return s.seen.size(); }), seen) << "nothing sent";
  // Everything recorded stays for the same user's next sign-in.
  EXPECT_GT(waiting_minutes(), 0u);
  {
    auto s = base::lock(app().store);
    EXPECT_TRUE(s->has_waiting_time().value_or(false));
    auto shots = s->screenshots_to_send(10);
    ASSERT_TRUE(shots);
    EXPECT_EQ(shots->size(), 1u) << "the unsent screenshot keeps its picture";
  }

  // Signed out, a pass does nothing at all.
  pass();
  EXPECT_EQ(publishes, 1);
  EXPECT_EQ(fake->with([](State& s) { return s.seen.size(); }), seen);
}

TEST_F(SyncTest, AKeyringThatCannotBeReadSaysSoAndTheTimeGoesOnceItOpens) {
  struct Case {
    const char* name;
    std::function<void()> close;
    std::function<void()> open;
    std::string_view problem;
  };
  const Case cases[] = {
      {"locked",
       [this] { keyring->refuse_reads("the keyring is locked", credentials::StoreErrorKind::Locked); },
       [this] { keyring->refuse_reads(std::nullopt); }, KEYRING_LOCKED_PROBLEM},
      {"refusing", [this] { keyring->refuse_reads("No such interface"); },
       [this] { keyring->refuse_reads(std::nullopt); }, KEYRING_UNREADABLE_PROBLEM},
      {"no keyring service",
       [] { credentials::install(nullptr); },
       [this] { credentials::install(std::shared_ptr<credentials::CredentialStore>(keyring)); },
       KEYRING_UNREADABLE_PROBLEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    publishes = 0;
    // Nobody to tell before an account is shown.
    c.close();
    pass();
    EXPECT_EQ(app().sync_info.get().problem, std::nullopt);
    EXPECT_EQ(publishes, 0);
    c.open();
    pass();
    ASSERT_TRUE(app().account.get().has_value());

    add_minutes(5);
    base::lock(app().sync_info)->offline_since_ms = MONDAY_10 - MINUTE;
    const std::size_t seen = fake->with([](State& st) { return st.seen.size(); });
    publishes = 0;
    c.close();
    const std::string before = log_text();
    pass();
    pass();
    state::SyncInfo info = app().sync_info.get();
    EXPECT_EQ(info.problem, c.problem);
    EXPECT_EQ(info.offline_since_ms, std::nullopt) << "the page shows the problem only when not offline";
    EXPECT_EQ(info.waiting_minutes, 5u);
    EXPECT_EQ(publishes, 2);
    EXPECT_TRUE(app().account.get().has_value());
    EXPECT_EQ(fake->with([](State& st) { return st.seen.size(); }), seen) << "nothing sent";
    const std::string log = log_text();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n') - std::count(before.begin(), before.end(), '\n'), 1)
        << "said once, not every pass:\n"
        << log;
    EXPECT_NE(log.find("Couldn't read the sign-in from the keyring, so nothing is sent: "), std::string::npos);

    // A failed save's disk problem asks more of the person: it stays.
    base::lock(app().sync_info)->note_save_failed();
    pass();
    EXPECT_EQ(app().sync_info.get().problem, state::DISK_PROBLEM);
    base::lock(app().sync_info)->save_failed = false;

    c.open();
    pass();
    info = app().sync_info.get();
    EXPECT_EQ(info.waiting_minutes, 0u);
    EXPECT_EQ(info.problem, std::nullopt);
    TearDown();
  }
}

// The same against the desktop's own keyring daemon on a private bus.
class SyncKeyringTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    session_.emplace(keyring_home_.path());
    if (session_->failure() && session_->failure()->starts_with("missing"))
      GTEST_SKIP() << "no Secret Service here: " << *session_->failure();
    ASSERT_EQ(session_->failure(), std::nullopt);
    const std::string token = *credentials::load();
    credentials::install(credentials::open_secret_service().store);
    ASSERT_TRUE(credentials::save(token));
  }
  // The program's store lets go of the bus before the session ends.
  void TearDown() override {
    SyncTest::TearDown();
    session_.reset();
  }

  tracker_core::testing::TempFolder keyring_home_;
  std::optional<credentials::testing::SecretServiceSession> session_;
};

TEST_F(SyncKeyringTest, ALockedOrMissingKeyringHoldsTheTimeWithAWord) {
  pass();
  ASSERT_TRUE(app().account.get().has_value());
  add_minutes(5);

  ASSERT_EQ(session_->lock_keyring(), std::nullopt);
  pass();
  EXPECT_EQ(app().sync_info.get().problem, KEYRING_LOCKED_PROBLEM);
  EXPECT_EQ(waiting_minutes(), 5u);
  EXPECT_TRUE(app().account.get().has_value());

  ASSERT_EQ(session_->unlock_keyring(), std::nullopt);
  pass();
  EXPECT_EQ(app().sync_info.get().problem, std::nullopt);
  EXPECT_EQ(waiting_minutes(), 0u);

  act([](tracker_core::Engine& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  session_->stop_keyring();
  pass();
  EXPECT_EQ(app().sync_info.get().problem, KEYRING_UNREADABLE_PROBLEM);
  EXPECT_TRUE(app().account.get().has_value());
  EXPECT_TRUE(app().is_working());
}

// The keyring daemon died and the desktop started another: the pass reads
// the token through a new session and sends, with no restart of the program.
TEST_F(SyncKeyringTest, AKeyringDaemonStartedAnewHoldsNothingBack) {
  pass();
  ASSERT_TRUE(app().account.get().has_value());
  ASSERT_EQ(session_->restart_keyring(), std::nullopt);
  add_minutes(5);
  pass();
  EXPECT_EQ(app().sync_info.get().problem, std::nullopt);
  EXPECT_EQ(waiting_minutes(), 0u);
  EXPECT_TRUE(app().account.get().has_value());
}

// The keyring the running task can't read, as at a login that starts the
// program before the keyring: it is used as soon as it is there (and when it
// comes back, or is unlocked), woken by the keyring, not at the end of the
// five-minute gap, and the problem line clears.
TEST_F(SyncKeyringTest, TheRunningTaskSendsAsSoonAsTheKeyringCanBeRead) {
  pass();
  ASSERT_TRUE(app().account.get().has_value());
  session_->stop_keyring();
  // The program's start, with no keyring on the bus.
  credentials::init();
  EXPECT_NE(log_text().find("[quorvane_lib::credentials][ERROR] Keychain unavailable: "), std::string::npos)
      << log_text();
  add_minutes(5);

  std::atomic<int> publishes_seen{0};
  Sync s{app_, shell, {.publish = [&] { ++publishes_seen; }, .end_work = {}, .forget_note = {}}};
  const auto watch = credentials::watch_secret_service([app = app_] { app->sync_wake.set(); });
  std::jthread task = start(std::move(s));

  using tracker_core::testing::poll_until;
  const auto problem_is = [&](std::optional<std::string_view> text) {
    return [this, text] { return app().sync_info.get().problem == text; };
  };
  struct Round {
    const char* name;
    std::function<std::optional<std::string>()> close;  // none: closed before the task started
    std::function<std::optional<std::string>()> open;
    std::string_view problem;
  };
  const Round rounds[] = {
      {"started after the program", {}, [this] { return session_->start_keyring(); }, KEYRING_UNREADABLE_PROBLEM},
      {"started anew after it ended",
       [this] {
         session_->stop_keyring();
         return std::optional<std::string>();
       },
       [this] { return session_->start_keyring(); }, KEYRING_UNREADABLE_PROBLEM},
      {"unlocked", [this] { return session_->lock_keyring(); }, [this] { return session_->unlock_keyring(); },
       KEYRING_LOCKED_PROBLEM},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    if (r.close) {
      ASSERT_EQ(r.close(), std::nullopt);
      app().sync_wake.set();  // as the person's next action does
    }
    ASSERT_TRUE(poll_until(problem_is(r.problem))) << app().sync_info.get().problem.value_or("no problem");
    const std::size_t sent = requests_to("/sync");
    ASSERT_EQ(r.open(), std::nullopt);
    EXPECT_TRUE(poll_until([&] { return requests_to("/sync") > sent && problem_is(std::nullopt)(); }))
        << app().sync_info.get().problem.value_or("no problem");
  }
  EXPECT_EQ(waiting_minutes(), 0u);
  EXPECT_TRUE(app().account.get().has_value());
}

TEST_F(SyncTest, APlanHoldOutlivesARestartAndEndsWithTheFirstAnswer) {
  add_minutes(10);
  fake->with([](State& s) { s.account(EMAIL)->plan_hold = "not_on_plan"; });
  pass();
  {
    const state::SyncInfo info = app().sync_info.get();
    EXPECT_EQ(info.problem_kind, "plan");
    EXPECT_EQ(info.problem, "Your company's plan doesn't include tracking.");
    EXPECT_EQ(info.last_synced_ms, std::nullopt);
    EXPECT_EQ(meta_text(store::meta_key::plan_hold), "\"plan\"");
  }

  load_app();  // the kind in memory is gone; the stored hold is not
  EXPECT_EQ(app().sync_info.get().problem_kind, std::nullopt);
  fake->with([](State& s) { s.account(EMAIL)->plan_hold.reset(); });
  clock_.advance_ms(MINUTE);
  pass();
  const state::SyncInfo info = app().sync_info.get();
  EXPECT_EQ(info.back, (state::BackOnPlan{"plan", MONDAY_10 - 10 * MINUTE, app().now_ms()}));
  EXPECT_EQ(info.problem_kind, std::nullopt);
  EXPECT_EQ(info.problem, std::nullopt);
  EXPECT_EQ(meta_text(store::meta_key::plan_hold), "<none>");
}

TEST_F(SyncTest, FailedCallsLeaveTheirProblem) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::optional<std::string> problem_kind;
    std::string problem;
  };
  const Case cases[] = {
      {"paused", 403, R"({"code":"company_suspended","error":"Your company is paused."})", "paused",
       "Your company is paused."},
      {"hold code without a message", 403, R"({"code":"company_suspended"})", std::nullopt,
       "Quorvane couldn't send your time (error 403). It's saved on this PC and Quorvane will try again."},
      {"server failed", 503, "{}", std::nullopt,
       "Can't send your time right now. It's saved on this PC and Quorvane keeps trying."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->fault(fault_on("/sync", FaultKind::Answer, c.status, c.body));
    pass();
    const state::SyncInfo info = app().sync_info.get();
    EXPECT_EQ(info.problem_kind, c.problem_kind);
    EXPECT_EQ(info.problem, c.problem);
    EXPECT_EQ(meta_text(store::meta_key::plan_hold), c.problem_kind ? "\"" + *c.problem_kind + "\"" : "<none>");
    (void)base::lock(app().store)->delete_meta(store::meta_key::plan_hold);
  }
}

TEST_F(SyncTest, AnAnswerThatCannotBeReadIsNamedInTheLogAndTheProblemLine) {
  constexpr const char* PROJECT = "0190a0b0-c0d0-70e0-80f0-0000000000f1";
  const auto colour = [&](Json value) {
    fake->with([&](State& s) {
      s.company.projects =
          Json::array({Json{{"id", PROJECT}, {"name", "Website"}, {"client", nullptr}, {"color", value}}});
    });
  };
  colour(7);
  pass();
  const std::string where =
      R"(key "projects": item 0 (id ")" + std::string(PROJECT) + R"("): key "color": not a string)";
  EXPECT_EQ(app().sync_info.get().problem, "Can't send your time right now: the server's answer couldn't be read (" +
                                               where + "). It's saved on this PC and Quorvane keeps trying.");
  EXPECT_NE(log_text().find("[quorvane_lib::api][ERROR] Couldn't read the server's answer: " + where),
            std::string::npos)
      << log_text();

  // A full answer is still what the next pass asks for, and takes once it reads.
  colour("blue");
  pass();
  using Batch = std::pair<std::size_t, std::string>;
  EXPECT_EQ(syncs(), (std::vector<Batch>{{0, "full"}, {0, "full"}}));
  EXPECT_EQ(app().sync_info.get().problem, std::nullopt);
  EXPECT_EQ(app().projects.get().size(), 1u);
}

// A project the service keeps without a colour paints as none; the time
// goes out and the project is offered like any other.
TEST_F(SyncTest, AProjectWithoutAColourHoldsNothingUp) {
  constexpr const char* PROJECT = "0190a0b0-c0d0-70e0-80f0-0000000000f2";
  fake->with([&](State& s) {
    s.company.projects = Json::array({Json{{"id", PROJECT}, {"name", "Website"}, {"client", nullptr}, {"color", nullptr}}});
  });
  add_minutes(3);
  pass();
  EXPECT_EQ(app().sync_info.get().problem, std::nullopt);
  EXPECT_EQ(waiting_minutes(), 0u);
  const auto projects = app().projects.get();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects.front().id, PROJECT);
  EXPECT_EQ(projects.front().color, std::nullopt);
}

TEST_F(SyncTest, OfflineKeepsTheTimeItStartedUntilAnAnswerComes) {
  fake.reset();
  pass();
  const std::int64_t first = app().now_ms();
  clock_.advance_ms(MINUTE);
  pass();
  const state::SyncInfo info = app().sync_info.get();
  EXPECT_EQ(info.offline_since_ms, first);
  EXPECT_EQ(info.problem, api::ApiError::offline().text());
  EXPECT_EQ(publishes, 2);
}

// A server that took the batch and holds its answer past the time-out is
// there, only slow: the problem line says so, and the page is not told the
// internet is gone.
TEST_F(SyncTest, AServerTooSlowToAnswerIsNamedAndNotTakenForNoInternet) {
  api_second = std::chrono::milliseconds(100);  // the 20 s time-out lasts 2 s
  load_app();
  pass();  // the held pass goes over a connection opened before
  add_minutes(2);
  Fault held = fault_on("/sync", FaultKind::DelayHead);
  held.delay = std::chrono::minutes(10);  // the service ends it when it stops
  fake->fault(held);
  pass();
  const state::SyncInfo info = app().sync_info.get();
  EXPECT_EQ(info.problem,
            "The server is slow to answer, so your time isn't on it yet. It's saved on this PC and Quorvane keeps "
            "trying.");
  EXPECT_EQ(info.offline_since_ms, std::nullopt);
  EXPECT_EQ(waiting_minutes(), 2u);
}

// A PC whose certificates can't be read can't reach any server, whatever
// its connection: the problem line says so at once, and the page is not
// told it is offline.
TEST_F(SyncTest, CertificatesThatCannotBeReadAreNamedAtOnce) {
  system_ca_file = dir_.path() / "no-such-bundle.pem";
  load_app();
  add_minutes(2);
  pass();
  const state::SyncInfo info = app().sync_info.get();
  EXPECT_EQ(info.problem, "Can't connect to the server safely: the system's certificates can't be read from " +
                              system_ca_file->string() + ": No such file or directory.");
  EXPECT_EQ(info.offline_since_ms, std::nullopt);
  EXPECT_EQ(waiting_minutes(), 2u);
}

TEST_F(SyncTest, ConsentRequiredMarksTheAccount) {
  pass();
  fake->with([](State& s) { s.account(EMAIL)->needs_consent = true; });
  pass();
  EXPECT_TRUE(app().account.get()->needs_consent);
  EXPECT_EQ(app().sync_info.get().problem, CONSENT_PROBLEM);
}

TEST_F(SyncTest, NoticesShowTheLastThreeAndASummary) {
  struct Case {
    int count;
    std::optional<std::string> more;
  };
  const Case cases[] = {
      {1, std::nullopt},
      {4, "1 more is waiting on the website."},
      {5, "2 more are waiting on the website."},
      {20, "More are waiting on the website."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    SetUp();
    fake->with([&](State& s) {
      for (int i = 1; i <= c.count; ++i)
        s.company.notices.push_back(Json{{"id", "n" + std::to_string(i)},
                                         {"seq", i},
                                         {"text", "text " + std::to_string(i)},
                                         {"title", "title " + std::to_string(i)},
                                         {"url", ""}});
    });
    pass();
    std::vector<std::string> expected;
    for (int i = std::max(1, c.count - 2); i <= c.count; ++i)
      expected.push_back("notify title " + std::to_string(i) + " | text " + std::to_string(i));
    if (c.more) expected.push_back("notify More notifications | " + *c.more);
    std::vector<std::string> notified;
    for (const auto& call : shell.calls())
      if (call.starts_with("notify ")) notified.push_back(call);
    EXPECT_EQ(notified, expected);
    EXPECT_EQ(meta_text(store::meta_key::notice_seq), std::to_string(c.count));
    EXPECT_TRUE(app().notices.get().empty());

    // The next request tells the service; the notices are not shown again.
    shell.clear();
    pass();
    EXPECT_EQ(shell.count("notify"), 0u);
    EXPECT_EQ(fake->with([](State& s) { return s.account(EMAIL)->notice_seq; }), c.count);
    TearDown();
    shell.clear();
  }
}

TEST_F(SyncTest, NoticesNotShownLeaveTheSequenceAlone) {
  const auto notice = Json{{"id", "n1"}, {"seq", 7}, {"text", "Hello"}, {"title", "News"}, {"url", ""}};
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"notifications off", [this] { app().plans.task_toasts.store(false); }},
      {"outside working hours",
       [this] {
         const std::int64_t evening = MONDAY_10 + 10 * testing::HOUR;
         clock_.set_wall_ms(evening);
         fake->with([&](State& s) { s.server_time_ms = evening; });
       }},
      {"the first fails", [this] { shell.fail_notifications("no notification service"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake->with([&](State& s) { s.company.notices = Json::array({notice}); });
    c.arrange();
    pass();
    EXPECT_LE(shell.count("notify"), 1u);
    EXPECT_EQ(meta_text(store::meta_key::notice_seq), "<none>");
    EXPECT_TRUE(app().notices.get().empty());
    TearDown();
    shell.clear();
    clock_.set_wall_ms(MONDAY_10);
  }
}

TEST_F(SyncTest, UploadsComeAfterAnAcceptedBatchAndStopAtTheFirstFailure) {
  {
    auto s = base::lock(app().store);
    store::NewQuickNote note;
    note.client_id = "0190a0b0-c0d0-70e0-80f0-0000000000a1";
    note.body = "Done";
    note.written_ms = MONDAY_10;
    for (int i = 1; i <= 3; ++i)
      note.pictures.push_back({"0190a0b0-c0d0-70e0-80f0-0000000000b" + std::to_string(i), "p.png", {1, 2, 3}});
    ASSERT_TRUE(s->add_quick_note(note));
    const std::vector<std::uint8_t> jpeg{0xff, 0xd8, 0xff};
    for (int i = 1; i <= 3; ++i)
      ASSERT_TRUE(s->add_screenshot("0190a0b0-c0d0-70e0-80f0-0000000000c" + std::to_string(i), SESSION,
                                    MONDAY_10 - i * MINUTE, jpeg, {}));
  }
  // The screenshots' session reached the service in an earlier pass (its
  // row here is gone), so the service takes pictures of it.
  fake->with([](State& s) { s.rows["sessions"][SESSION] = "{}"; });
  // No batch got through: nothing is uploaded.
  fake->fault(fault_on("/sync", FaultKind::Answer, 500, "{}"));
  pass();
  EXPECT_EQ(requests_to("/note-pictures") + requests_to("/screenshots"), 0u);

  fake->fault(fault_on("/note-pictures", FaultKind::Answer, 500, "{}"));
  fake->fault(fault_on("/screenshots", FaultKind::Answer, 500, "{}", 1));
  pass();
  EXPECT_EQ(requests_to("/note-pictures"), 1u);
  EXPECT_EQ(requests_to("/screenshots"), 2u);
  EXPECT_EQ(fake->with([](State& s) { return s.screenshots.size(); }), 1u);
  {
    auto s = base::lock(app().store);
    auto& db = store::StoreProbe::connection(*s);
    auto tries = db.prepare("select tries from quick_note_pictures order by id");
    ASSERT_TRUE(tries);
    std::vector<std::int64_t> counted;
    while (tries->step().value_or(false)) counted.push_back(tries->integer(0).value_or(-1));
    EXPECT_EQ(counted, (std::vector<std::int64_t>{1, 0, 0}));
    auto left = s->screenshots_to_send(10);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), 2u);
  }

  // The next pass sends everything left, and the note after its pictures.
  pass();
  pass();
  EXPECT_EQ(fake->with([](State& s) { return s.note_pictures.size(); }), 3u);
  EXPECT_EQ(fake->with([](State& s) { return s.screenshots.size(); }), 3u);
  EXPECT_EQ(fake->with([](State& s) { return s.rows["notes"].size(); }), 1u);
  EXPECT_EQ(app().sync_info.get().waiting_notes, 0u);
}

TEST_F(SyncTest, AnInterruptedPassRepeatedLeavesEveryRowOnTheServerOnce) {
  add_minutes(1500);
  // The second batch reaches the service, but its answer is cut off.
  fake->fault(fault_on("/sync", FaultKind::CutBody, 200, {}, 1));
  pass();
  EXPECT_EQ(waiting_minutes(), 500u);
  EXPECT_TRUE(app().sync_info.get().problem.has_value());
  pass();
  EXPECT_EQ(waiting_minutes(), 0u);

  const auto [held, received] = fake->with([](State& s) { return std::pair(s.rows, s.received); });
  ASSERT_EQ(held.at("minutes").size(), 1500u);
  ASSERT_EQ(held.at("sessions").size(), 1u);
  // The cut batch arrived twice and replaced itself.
  std::map<int, int> arrivals;
  for (const auto& [key, times] : received.at("minutes")) ++arrivals[times];
  EXPECT_EQ(arrivals, (std::map<int, int>{{1, 1000}, {2, 500}}));
}

TEST_F(SyncTest, ABatchThatCannotBeMarkedSentEndsTheBatches) {
  add_minutes(2500);
  {
    auto s = base::lock(app().store);
    ASSERT_TRUE(store::StoreProbe::connection(*s).exec(
        "create temp trigger disk_full before update on minutes begin select raise(fail, 'disk full'); end"));
  }
  // A second batch in this pass would be the same rows again; it is refused
  // here so that sending them for ever shows as a failure, not a hang.
  fake->fault(fault_on("/sync", FaultKind::Answer, 500, "{}", 1));
  pass();
  EXPECT_EQ(syncs().size(), 1u);
  EXPECT_NE(log_text().find("Couldn't mark records as sent: "), std::string::npos);
  fake->with([](State& s) { s.faults.clear(); });
  EXPECT_EQ(waiting_minutes(), 2500u);

  {
    auto s = base::lock(app().store);
    ASSERT_TRUE(store::StoreProbe::connection(*s).exec("drop trigger disk_full"));
  }
  pass();
  EXPECT_EQ(syncs().size(), 4u);
  EXPECT_EQ(waiting_minutes(), 0u);
}

TEST_F(SyncTest, AnAnsweredBreakRequestComesForward) {
  act([](tracker_core::Engine& e) { return e.start_work(MONDAY_10 - MINUTE, std::nullopt, std::nullopt); });
  act([](tracker_core::Engine& e) { return e.ask_for_break("lunch"); });
  pass();
  const auto requests = app().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(app().answered.get().shown(), std::nullopt);

  fake->with([&](State& s) { s.answer_request(requests[0].id, "approved"); });
  pass();
  const auto answered = app().answered.get().shown();
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->id, requests[0].id);
  EXPECT_EQ(answered->status, "approved");
  EXPECT_EQ(shell.count("show_quietly"), 1u);
}

TEST_F(SyncTest, ADeclineAfterAnApprovalDuringOneBreakLeavesTheApprovalForAfterIt) {
  act([](tracker_core::Engine& e) { return e.start_work(MONDAY_10 - MINUTE, std::nullopt, std::nullopt); });
  act([](tracker_core::Engine& e) { return e.ask_for_break("bank"); });
  act([](tracker_core::Engine& e) { return e.ask_for_break("doctor"); });
  pass();
  std::map<std::string, std::string> ids;  // note -> request id
  for (const auto& r : app().requests()) ids[r.note.value_or("")] = r.id;
  ASSERT_EQ(ids.size(), 2u);
  act([](tracker_core::Engine& e) { return e.take_break(MONDAY_10, std::nullopt); });

  const auto answer = [&](const char* note, const char* status) {
    fake->with([&](State& s) { s.answer_request(ids[note], status); });
    clock_.advance_ms(MINUTE);
    pass();
  };
  const auto shown = [&] {
    const auto a = app().status().answered;
    return a ? a->note.value_or("") + " " + a->status : std::string("nothing");
  };
  answer("bank", "approved");
  EXPECT_EQ(shown(), "bank approved");
  answer("doctor", "declined");
  EXPECT_EQ(shown(), "doctor declined") << "a decline shows during the break";

  base::lock(app().answered)->dismiss_shown();  // "OK"
  act([&](tracker_core::Engine& e) { return e.back_to_work(app().now_ms()); });
  EXPECT_EQ(shown(), "bank approved") << "still there to take after Back to Work";
  base::lock(app().answered)->dismiss_shown();  // "Later"
  EXPECT_EQ(shown(), "nothing");
}

using tracker_core::testing::ScriptedPause;

TEST_F(SyncTest, WakesDuringAPassGiveExactlyOneMorePass) {
  Sync s = sync();
  int passes = 0;
  s.hooks.publish = [&] {
    if (++passes == 1)
      for (int i = 0; i < 3; ++i) app().sync_wake.set();
  };
  ScriptedPause pause(2);
  pause.sleeps = false;
  run_task(s, pause, pause.stop.get_token());
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(pause.seen, (std::vector<std::string>{"woken 300000ms", "waited 300000ms"}));
  EXPECT_EQ(syncs().size(), 2u);
}

TEST_F(SyncTest, APassEndedByAnExceptionIsLoggedAndTheNextPassComes) {
  Sync s = sync();
  int passes = 0;
  s.hooks.publish = [&] {
    if (++passes == 1) throw std::runtime_error("publishing failed");
  };
  ScriptedPause pause(2);
  pause.sleeps = false;
  run_task(s, pause, pause.stop.get_token());
  EXPECT_EQ(passes, 2);
  EXPECT_NE(log_text().find("[quorvane_lib::sync][ERROR] Couldn't finish a sync pass: publishing failed"),
            std::string::npos)
      << log_text();
}

TEST_F(SyncTest, SignedOutPassesDoNothingAndWaitLessDuringWork) {
  credentials::delete_token();
  act([](tracker_core::Engine& e) { return e.start_work(MONDAY_10 - MINUTE, std::nullopt, std::nullopt); });
  Sync s = sync();
  ScriptedPause pause(2);
  pause.sleeps = false;
  run_task(s, pause, pause.stop.get_token());
  EXPECT_EQ(pause.seen, (std::vector<std::string>{"waited 60000ms", "waited 60000ms"}));
  EXPECT_EQ(publishes, 0);
  EXPECT_TRUE(fake->with([](State& st) { return st.seen.empty(); }));
}

TEST_F(SyncTest, TheStartedTaskPassesAtOnceAndStopsWhenAsked) {
  std::atomic<int> passes{0};
  std::string thread_name;
  Sync s = sync();
  s.hooks.publish = [&] {
    if (passes.load() == 0) {
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      thread_name = name;
    }
    ++passes;
  };
  {
    std::jthread task = start(std::move(s));
    while (passes.load() == 0) std::this_thread::yield();
    app().sync_wake.set();
    while (passes.load() < 2) std::this_thread::yield();
  }  // stopping wakes the task out of its five-minute wait
  EXPECT_GE(passes.load(), 2);
  EXPECT_EQ(thread_name, "sync");
}

TEST(SyncTexts, ProblemTexts) {
  EXPECT_EQ(problem_text({api::ApiErrorKind::Refused, {}, 418, {}}),
            "Quorvane couldn't send your time (error 418). It's saved on this PC and Quorvane will try again.");
  EXPECT_EQ(problem_text(api::ApiError::unreadable()),
            "Can't send your time right now. It's saved on this PC and Quorvane keeps trying.");
  EXPECT_EQ(problem_text({api::ApiErrorKind::ServerFailed, {}, 502, {}}), problem_text(api::ApiError::unreadable()));
  EXPECT_EQ(problem_text(api::ApiError::unreadable("it stopped halfway")),
            "Can't send your time right now: the server's answer couldn't be read (it stopped halfway). It's saved on "
            "this PC and Quorvane keeps trying.");
  const api::ApiError text{api::ApiErrorKind::ServerText, "The company is paused.", 0, "company_suspended"};
  EXPECT_EQ(problem_text(text), text.text());
  EXPECT_EQ(problem_text(api::ApiError::offline()), api::ApiError::offline().text());
}

TEST(SyncTexts, MoreNotices) {
  const std::pair<std::size_t, std::string> cases[] = {
      {4, "1 more is waiting on the website."},
      {7, "4 more are waiting on the website."},
      {19, "16 more are waiting on the website."},
      {20, "More are waiting on the website."},
      {300, "More are waiting on the website."},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(more_notices_text(n), text) << n;
}

TEST(SyncTexts, AskedAndWaiting) {
  auto request = [](std::string id, tracker_core::RequestSource source, std::string status) {
    store::RequestView r;
    r.id = std::move(id);
    r.source = source;
    r.status = std::move(status);
    return r;
  };
  using tracker_core::RequestSource;
  const std::vector<store::RequestView> list = {
      request("a", RequestSource::Asked, "pending"),     request("b", RequestSource::BreakPrompt, "pending"),
      request("c", RequestSource::Asked, "approved"),    request("d", RequestSource::Asked, "Pending"),
      request("e", RequestSource::Asked, "pending"),
  };
  EXPECT_EQ(asked_and_waiting(list), (std::vector<std::string>{"a", "e"}));
}

}  // namespace
}  // namespace quorvane_lib::sync
