#include "apps/desktop/app/tracker/tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/credentials/credentials.h"
#include "apps/desktop/app/credentials/testing/memory_store.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/testing/store_probe.h"
#include "apps/desktop/app/sync/sync.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "tools/fake-service/fake_service.h"
#include "tools/fake-service/state.h"
#include "tracker-core/clock.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/fake_platform.h"
#include "tracker-core/testing/manual_clock.h"
#include "tracker-core/testing/scripted_pause.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::tracker {
namespace {

using quorvane_lib::testing::HOUR;
using quorvane_lib::testing::MINUTE;
using quorvane_lib::testing::MONDAY_10;
using base::lock;
using ::testing::HasSubstr;
using ::testing::Not;
using tracker_core::testing::FakePlatform;

constexpr std::int64_t DAY = 24 * HOUR;

struct TrackerTest : quorvane_lib::testing::AppFixture {
  void SetUp() override {
    load();
    ASSERT_TRUE(tracker_core::log::open_file(dir_.path() / "test.log"));
  }

  Machine machine(tracker_core::platform::Platform& p) {
    return Machine{shell_, app(), p, [this](std::string_view name) -> std::optional<std::string> {
                     auto it = env_.find(std::string(name));
                     if (it == env_.end()) return std::nullopt;
                     return it->second;
                   },
                   [] { return 0.0; }};
  }
  void tick_once(tracker_core::platform::Platform& p, AfterSleep after = AfterSleep::No) {
    tick(machine(p), judges_, after);
  }
  void start_work() {
    act([](auto& e) { return e.start_work(MONDAY_10, std::nullopt, std::nullopt); });
  }
  std::int64_t count(const std::string& sql) {
    auto s = lock(app().store);
    auto st = store::StoreProbe::connection(*s).prepare(sql);
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->step());
    return *st->integer(0);
  }
  std::string log_text() {
    std::ifstream in(dir_.path() / "test.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The service on loopback, with the device signed in: its token is in a
  // keyring of the test's own.
  void start_service() {
    app_.reset();
    service_.reset();
    auto started = fake_service::FakeService::start();
    ASSERT_TRUE(started) << started.error();
    service_ = std::move(*started);
    const std::string token = service_->with([](fake_service::State& s) {
      s.add_account("asha@example.com", "pw", "Asha");
      s.server_time_ms = MONDAY_10;  // with the test's clock, no offset
      return s.add_device("asha@example.com");
    });
    credentials::install(std::make_shared<credentials::MemoryStore>());
    ASSERT_TRUE(credentials::save(token));
  }
  // Starts the program (again) on the data folder, talking to the service.
  void load_signed_in() {
    app_.reset();
    state::LoadSetup s = setup();
    s.api->origin = service_->origin();
    s.api->extra_ca_pem = service_->ca_pem();
    s.api->clock = &clock_;
    auto loaded = state::AppState::load(s);
    ASSERT_TRUE(loaded) << loaded.error().text;
    app_ = std::move(*loaded);
    judges_ = Judges{};
  }
  void TearDown() override {
    app_.reset();
    if (!service_) return;
    service_.reset();
    credentials::install(std::make_shared<credentials::MemoryStore>());
  }

  // The minutes' states by minute ("2024-06-03T04:30:00.000Z").
  using MinuteStates = std::map<std::string, std::string>;
  MinuteStates stored_minute_states() {
    MinuteStates out;
    auto s = lock(app().store);
    auto st = store::StoreProbe::connection(*s).prepare("select minute_ms, state from minutes");
    EXPECT_TRUE(st);
    while (st && st->step().value_or(false)) out[tracker_core::iso_utc(*st->integer(0))] = *st->text(1);
    return out;
  }
  // What one sync pass left with the service.
  struct Sent {
    MinuteStates minutes;
    std::size_t breaks = 0;
    std::size_t break_prompt_requests = 0;
    std::vector<std::string> violations;
  };
  Sent sync_to_service() {
    sync::Sync pass{app_, shell_, {}};
    sync::run_once(pass);
    return service_->with([](fake_service::State& s) {
      Sent sent;
      for (const auto& [key, row] : s.rows["minutes"]) {
        const fake_service::Json minute = fake_service::Json::parse(row);
        sent.minutes[minute["minute"]] = minute["state"];
      }
      sent.breaks = s.rows["breaks"].size();
      for (const auto& [key, row] : s.rows["requests"])
        if (fake_service::Json::parse(row)["source"] == "break_prompt") ++sent.break_prompt_requests;
      sent.violations = s.violations;
      return sent;
    });
  }

  quorvane_lib::testing::RecordingShell shell_;
  FakePlatform platform_;
  Judges judges_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<fake_service::FakeService> service_;
};

TEST_F(TrackerTest, WithoutWorkNoSampleIsTakenAndTheLeftoversAreCleared) {
  app().current_state.set(tracker_core::State::Active);
  app().last_agent.set(state::LastAgent{"claude", MONDAY_10});
  judges_.screenshots.due(MONDAY_10, 60, true, 0.5);  // scheduled
  ASSERT_TRUE(judges_.screenshots.next());

  tick_once(platform_);

  EXPECT_EQ(platform_.calls, (std::vector<std::string>{"watch_input", "watch_agents"}));
  EXPECT_FALSE(platform_.watching_input);
  EXPECT_FALSE(platform_.watching_agents);
  EXPECT_EQ(app().current_state.get(), std::nullopt);
  EXPECT_EQ(app().last_agent.get(), std::nullopt);
  EXPECT_EQ(judges_.screenshots.next(), std::nullopt);
  EXPECT_TRUE(shell_.calls().empty());  // nothing published
}

TEST_F(TrackerTest, WorkingTickSamplesRecordsAndPublishes) {
  start_work();
  clock_.advance_ms(5'000);
  platform_.working = {"codex", "codex", "claude"};
  tick_once(platform_);

  EXPECT_TRUE(platform_.watching_input);
  EXPECT_TRUE(platform_.watching_detailed);
  EXPECT_TRUE(platform_.watching_agents);
  EXPECT_THAT(platform_.calls, ::testing::Contains("input_detail"));
  EXPECT_THAT(platform_.calls, ::testing::Contains("known_programs"));
  EXPECT_EQ(app().current_state.get(), tracker_core::State::Active);
  EXPECT_EQ(app().last_agent.get(), (state::LastAgent{"codex", MONDAY_10 + 5'000}));
  EXPECT_EQ(shell_.count("emit status"), 1u);
  EXPECT_EQ(shell_.count("refresh_tray"), 1u);
  EXPECT_EQ(shell_.count("show_quietly"), 0u);
  EXPECT_FALSE(app().sync_wake.try_take());  // an ordinary tick leaves sending to the timer
}

TEST_F(TrackerTest, AgentsMergeThePlatformsAndTheLogsVerdict) {
  struct Case {
    std::vector<std::string> working;
    tracker_core::agent_logs::LogVerdict verdict;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}, {}},
      {{"codex", "claude"}, {{"claude"}, {"claude"}, {}, false}, {"codex", "claude"}},
      // The logs judged codex idle: the platform's word for it is dropped.
      {{"codex", "gemini"}, {{}, {"codex"}, {}, false}, {"gemini"}},
      // Only adjacent repeats collapse.
      {{"a", "a", "b", "a"}, {{"a"}, {}, {}, false}, {"a", "b", "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(agents_at(c.working, c.verdict), c.want);
}

TEST_F(TrackerTest, TheBackFromBreakUnlockIsSeenOncePerLock) {
  start_work();
  act([](auto& e) { return e.take_break(MONDAY_10 + MINUTE, std::nullopt); });
  // Locked, unlocked, unlocked, off, on.
  const bool locked[] = {true, false, false, true, false};
  const bool want[] = {false, true, false, false, true};
  for (std::size_t i = 0; i < std::size(locked); ++i) {
    clock_.advance_ms(5'000);
    platform_.locked_or_off = locked[i];
    tick_once(platform_);
    EXPECT_EQ(app().plans.came_back.exchange(false), want[i]) << i;
  }
  // A break watches neither input nor agents and asks for no agents.
  EXPECT_FALSE(platform_.watching_input);
  EXPECT_THAT(platform_.calls, Not(::testing::Contains("working_agents")));
}

// Screen-lock cycles in one run: each absence long enough raises its away
// question and brings the window forward, however the last one was
// answered, or whether it was at all.
TEST_F(TrackerTest, EveryLongEnoughLockAsksAboutTheTimeAway) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> answers;  // none: left unanswered
  } const cases[] = {
      {"each answered", {"break", "not_break", "break", "other"}},
      {"none answered", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"answered, then not", {"break", std::nullopt, "break", std::nullopt}},
  };
  platform_.input_on = false;  // activity read from the idle time
  {
    auto e = lock(app().engine);
    tracker_core::Settings settings = e->settings();
    settings.break_prompt_after_minutes = 2;
    e->set_settings(settings);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_work();
    std::int64_t now = MONDAY_10;
    const auto tick_at = [&](std::int64_t step_ms, bool locked, std::uint64_t idle_s) {
      now += step_ms;
      clock_.set_wall_ms(now);
      platform_.locked_or_off = locked;
      platform_.locked = locked;
      platform_.idle = idle_s;
      tick_once(platform_);
    };
    shell_.clear();
    for (std::size_t cycle = 0; cycle < c.answers.size(); ++cycle) {
      SCOPED_TRACE(cycle);
      for (int i = 0; i < 3; ++i) tick_at(5'000, false, 0);  // the person works
      const std::int64_t last_input = now;
      for (int i = 0; i < 3; ++i) tick_at(60'000, true, 60);  // three minutes locked
      tick_at(5'000, false, 0);                                // back
      const auto question = lock(app().engine)->away_question();
      ASSERT_TRUE(question);
      EXPECT_EQ(question->from_ms, last_input);
      EXPECT_EQ(question->to_ms, now);
      EXPECT_EQ(shell_.count("show_quietly"), cycle + 1) << "the window comes forward for each question";
      if (const auto& answer = c.answers[cycle]) {
        EXPECT_TRUE(actions::answer_question(shell_, app(), *answer, "a call"));
        EXPECT_FALSE(lock(app().engine)->away_question());
      }
    }
    act([&](auto& e) { return e.end_work(now); });
  }
}

// Typing up to the moment the screen locks, then a lock of 75 to 102 s that
// starts anywhere between two ticks, on either side of the 90 s that make a
// sleep: with the question due after a minute, every lock a tick saw asks
// about the time away, from the last key before it. So does one seen a tick
// late, one a tick reads as unlocked midway, and one whose input comes from
// the idle clock.
TEST_F(TrackerTest, AShortLockRightAfterTypingAsksAboutTheTimeAway) {
  {
    auto e = lock(app().engine);
    tracker_core::Settings settings = e->settings();
    settings.break_prompt_after_minutes = 1;
    e->set_settings(settings);
  }
  constexpr std::int64_t TICK = 5'000;
  struct Variant {
    const char* name;
    std::int64_t seen_late_ms = 0;             // the lock reads as such only this long after it began
    std::optional<std::int64_t> flicker_ms{};  // one tick this long into the lock reads unlocked
    bool idle_clock = false;                   // no input detail: the idle time gives the input
  } const variants[] = {
      {"seen at once"},
      {"seen a tick late", TICK},
      {"read unlocked once midway", 0, 40'000},
      {"input from the idle clock", 0, std::nullopt, true},
  };
  for (const Variant& v : variants) {
    for (const std::int64_t lock_s : {75, 80, 86, 89, 90, 91, 95, 102}) {
      for (const std::int64_t offset_ms : {0, 2'500, 4'999}) {
        SCOPED_TRACE(std::string(v.name) + ": " + std::to_string(lock_s) + " s locked, " +
                     std::to_string(offset_ms) + " ms after a tick");
        start_work();
        shell_.clear();
        platform_.input_on = !v.idle_clock;
        const std::int64_t locks = MONDAY_10 + 60'000 + offset_ms;
        const std::int64_t unlocks = locks + lock_s * 1'000;
        const auto typing = [&](std::int64_t k) { return k < locks || (k >= unlocks - 4'000 && k < unlocks); };
        std::int64_t last_key = 0;
        std::int64_t previous = MONDAY_10;
        std::optional<tracker_core::Away> asked;
        for (std::int64_t t = MONDAY_10 + TICK; t < unlocks + 30'000; t += TICK) {
          // A key every second up to the lock, and the password just before
          // the unlock.
          std::vector<std::int64_t> keys;
          for (std::int64_t k = previous / 1000 * 1000 + 1000; k <= t; k += 1000)
            if (typing(k)) keys.push_back(k);
          for (std::int64_t k : keys)
            if (k < locks) last_key = k;
          std::int64_t idle_ms = t - previous;
          for (std::int64_t k = t / 1000 * 1000; k > t - 60'000; k -= 1000)
            if (typing(k)) {
              idle_ms = t - k;
              break;
            }
          previous = t;
          platform_.pending_input.person.seconds = keys;
          platform_.pending_input.person.key_seconds = keys;
          platform_.pending_input.person.key_downs = static_cast<std::uint32_t>(keys.size());
          platform_.pending_input.person.key_ups = static_cast<std::uint32_t>(keys.size());
          platform_.idle = static_cast<std::uint64_t>(idle_ms / 1000);
          const bool flicker = v.flicker_ms && t >= locks + *v.flicker_ms && t < locks + *v.flicker_ms + TICK;
          const bool locked = t >= locks + v.seen_late_ms && t < unlocks && !flicker;
          platform_.locked_or_off = locked;
          platform_.locked = locked;
          clock_.set_wall_ms(t);
          tick_once(platform_);
          if (!asked) asked = lock(app().engine)->away_question();
        }
        ASSERT_TRUE(asked) << "no question";
        EXPECT_LE(asked->from_ms, last_key + 1'000);
        EXPECT_GE(asked->from_ms, last_key - 5'000);
        EXPECT_GE(asked->to_ms, unlocks);
        EXPECT_EQ(shell_.count("show_quietly"), 1u);
        act([&](auto& e) { return e.end_work(clock_.wall_ms()); });
      }
    }
  }
}

// Typing, a lock, and back without a key until the next minute: "Yes, a
// break" counts every minute the time away reached into as break, the one
// the person came back in too, with free break time left or not (then the
// break waits for approval, and its minutes count as break meanwhile). The
// answer may come at once, while that minute is still open, or minutes
// later; the minutes after the return until the person types again stay
// idle. The minute the person came back in keeps the answer when work ends
// or the program is killed and started again right after it; left
// unanswered, the end of work leaves that minute as the lock made it. The
// service is sent what the store holds.
TEST_F(TrackerTest, YesABreakCountsTheTimeAwayAsBreakInTheDaySummary) {
  constexpr std::int64_t TICK = 5'000;
  enum class Then { Typing, EndWork, Restart };  // what follows the answer, or the question left unanswered
  struct Case {
    const char* name;
    std::int64_t lock_at_s;      // seconds after 10:02 the screen locks
    std::int64_t lock_s;         // how long it stays locked
    std::int64_t answer_after_s; // after the question
    std::uint32_t free_minutes;
    std::uint32_t breaks;        // minutes, in the day summary
    std::int64_t idle;           // minutes recorded idle or inactive
    Then then = Then::Typing;
    bool answered = true;
  } const cases[] = {
      {"81 s from 10:02:10, no free time", 10, 81, 0, 0, 1, 0},
      {"81 s from 10:02:10, free time left", 10, 81, 0, 60, 1, 0},
      {"81 s from 10:02:45, no free time", 45, 81, 0, 0, 2, 0},
      {"101 s from 10:02:10, no free time", 10, 101, 0, 0, 1, 0},
      {"101 s from 10:02:30, no free time", 30, 101, 0, 0, 2, 0},
      {"81 s from 10:02:10, answered 100 s later", 10, 81, 100, 0, 1, 2},
      {"81 s from 10:02:10, End Work right after the answer", 10, 81, 0, 0, 1, 0, Then::EndWork},
      {"81 s from 10:02:10, unanswered, End Work", 10, 81, 0, 0, 0, 1, Then::EndWork, false},
      {"81 s from 10:02:10, restart right after the answer", 10, 81, 0, 0, 1, 0, Then::Restart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_service());
    std::filesystem::remove_all(data_folder());
    const auto start_program = [&] {
      ASSERT_NO_FATAL_FAILURE(load_signed_in());
      auto e = lock(app().engine);
      tracker_core::Settings settings = e->settings();
      settings.break_prompt_after_minutes = 1;
      settings.free_break_minutes = c.free_minutes;
      e->set_settings(settings);
    };
    ASSERT_NO_FATAL_FAILURE(start_program());
    clock_.set_wall_ms(MONDAY_10);
    start_work();
    const std::int64_t locks = MONDAY_10 + 2 * MINUTE + c.lock_at_s * 1'000;
    const std::int64_t unlocks = locks + c.lock_s * 1'000;
    std::optional<std::int64_t> answer_at;
    std::optional<std::int64_t> typing_again;  // the next minute after the answer
    std::int64_t previous = MONDAY_10;
    for (std::int64_t t = MONDAY_10 + TICK; !typing_again || t < *typing_again + 2 * MINUTE; t += TICK) {
      std::vector<std::int64_t> keys;
      for (std::int64_t k = previous + 1'000; k <= t; k += 1'000)
        if (k < locks || (typing_again && k >= *typing_again)) keys.push_back(k);
      previous = t;
      platform_.pending_input.person.seconds = keys;
      platform_.pending_input.person.key_seconds = keys;
      platform_.pending_input.person.key_downs = static_cast<std::uint32_t>(keys.size());
      platform_.pending_input.person.key_ups = static_cast<std::uint32_t>(keys.size());
      const bool locked = t >= locks && t < unlocks;
      platform_.locked_or_off = locked;
      platform_.locked = locked;
      clock_.set_wall_ms(t);
      tick_once(platform_);
      if (!answer_at && lock(app().engine)->away_question()) answer_at = t + c.answer_after_s * 1'000;
      if (answer_at && !typing_again && t >= *answer_at) {
        if (c.answered) {
          ASSERT_TRUE(actions::answer_question(shell_, app(), "break", ""));
        }
        typing_again = t / MINUTE * MINUTE + MINUTE;
        clock_.set_wall_ms(t + 500);
        if (c.then == Then::EndWork) {
          actions::end_work(shell_, app());
          break;
        }
        if (c.then == Then::Restart) {
          // Killed: the next start finds only what the store holds.
          ASSERT_NO_FATAL_FAILURE(start_program());
        }
      }
    }
    ASSERT_TRUE(typing_again) << "no question";

    const store::Today today = app().today();
    EXPECT_EQ(today.on_break, c.breaks);
    EXPECT_EQ(count("select count(*) from minutes where state in ('idle', 'inactive')"), c.idle);
    EXPECT_EQ(count("select count(*) from breaks"), c.answered ? 1 : 0);
    const bool asked = c.answered && c.free_minutes == 0;
    EXPECT_EQ(count("select count(*) from requests where kind = 'extra_break' and source = 'break_prompt' and "
                    "status = 'pending'"),
              asked ? 1 : 0);
    EXPECT_EQ(count("select count(*) from breaks b join requests r on r.id = b.request_id"), asked ? 1 : 0)
        << "the break carries its request";

    const Sent sent = sync_to_service();
    EXPECT_EQ(sent.minutes, stored_minute_states()) << "the service holds the minutes as stored";
    EXPECT_EQ(sent.breaks, c.answered ? 1u : 0u);
    EXPECT_EQ(sent.break_prompt_requests, asked ? 1u : 0u);
    EXPECT_THAT(sent.violations, ::testing::IsEmpty());
  }
}

TEST_F(TrackerTest, EndingABreakForgetsTheLock) {
  start_work();
  act([](auto& e) { return e.take_break(MONDAY_10 + MINUTE, std::nullopt); });
  platform_.locked_or_off = true;
  tick_once(platform_);
  act([](auto& e) { return e.back_to_work(MONDAY_10 + 2 * MINUTE); });
  tick_once(platform_);
  act([](auto& e) { return e.take_break(MONDAY_10 + 3 * MINUTE, std::nullopt); });
  platform_.locked_or_off = false;
  tick_once(platform_);
  EXPECT_FALSE(app().plans.came_back.load());
}

TEST_F(TrackerTest, AnAutomaticEndWakesTheUpdateTaskOnlyWhenNoSleepCameBefore) {
  for (const AfterSleep after : {AfterSleep::No, AfterSleep::Yes}) {
    SCOPED_TRACE(static_cast<int>(after));
    start_work();
    clock_.set_wall_ms(MONDAY_10 + 5'000);
    tick_once(platform_);
    app().full_answer.came_with(std::nullopt);
    (void)app().full_answer.take();
    (void)app().sync_wake.try_take();
    app().updates.work_ended_ms.store(0);
    app().updates.act_now.store(false);
    shell_.clear();

    // Two hours away with the screen locked: the engine ends the work.
    clock_.set_wall_ms(MONDAY_10 + 2 * HOUR);
    platform_.locked_or_off = true;
    tick_once(platform_, after);
    platform_.locked_or_off = false;

    EXPECT_FALSE(app().is_working());
    EXPECT_TRUE(app().sync_wake.try_take());
    EXPECT_TRUE(app().full_answer.take());
    EXPECT_EQ(app().updates.act_now.load(), after == AfterSleep::No);
    EXPECT_EQ(app().updates.task_wake.try_take(), after == AfterSleep::No);
    EXPECT_EQ(app().updates.work_ended_ms.load(), after == AfterSleep::No ? MONDAY_10 + 2 * HOUR : 0);
    EXPECT_EQ(shell_.count("show_quietly"), 1u);  // the auto-ended notice was kept
    EXPECT_EQ(shell_.count("emit status"), 1u);
    app().forget_auto_end();
    clock_.set_wall_ms(MONDAY_10);
  }
  EXPECT_THAT(log_text(), HasSubstr("Work ended automatically"));
}

TEST_F(TrackerTest, WorkTheUserEndedMeanwhileIsNoAutomaticEnd) {
  // The phase is read as working, then the person ends work before the
  // sample reaches the engine.
  struct EndsOnSample : FakePlatform {
    state::AppState* app = nullptr;
    bool is_locked_or_screen_off() override {
      auto e = lock(app->engine);
      (void)e->end_work(MONDAY_10 + 1'000);
      return FakePlatform::is_locked_or_screen_off();
    }
  } p;
  p.app = &app();
  start_work();
  tick_once(p);
  EXPECT_FALSE(app().sync_wake.try_take());
  EXPECT_THAT(log_text(), Not(HasSubstr("Work ended automatically")));
}

// --- Screenshots ----------------------------------------------------------

// Starts a break or a meeting when the tick reads the agents' signals for
// the token sums, after the engine's turn and before the capture.
struct Interrupting : FakePlatform {
  std::function<void()> after_engine;
  int signal_reads = 0;  // in this tick: the first is the agents', the second the tokens'
  std::vector<tracker_core::platform::AgentSignal> agent_signals() override {
    if (++signal_reads == 2 && after_engine) after_engine();
    return FakePlatform::agent_signals();
  }
};

TEST_F(TrackerTest, ADueScreenshotIsCheckedAgainJustBeforeTheCapture) {
  enum class Meanwhile { Nothing, Break, Meeting, NewSession };
  for (const Meanwhile meanwhile : {Meanwhile::Nothing, Meanwhile::Break, Meanwhile::Meeting, Meanwhile::NewSession}) {
    SCOPED_TRACE(static_cast<int>(meanwhile));
    app_.reset();
    std::filesystem::remove_all(data_folder());
    load();
    Judges judges;
    // Agent logs read (signed in, consent, synced, reading allowed) so the
    // tick reads the signals once more between its engine turn and capture.
    state::Account a;
    a.user = api::User{"u1", "Asha", "asha@example.in", "member"};
    app().account.set(a);
    lock(app().sync_info)->last_synced_ms = MONDAY_10;
    tracker_core::Settings settings;
    settings.ai_token_reading = true;
    settings.screenshots_per_hour = 720;  // every 5 s on average
    lock(app().engine)->set_settings(settings);
    env_["HOME"] = (dir_.path() / "home").string();
    std::filesystem::create_directories(dir_.path() / "home");
    start_work();

    Interrupting p;
    p.input_on = false;  // the idle time gives the input: the person is at it
    p.picture = tracker_core::platform::Screenshot{{0xFF, 0xD8, 0xFF, 0xD9}, {}};
    const auto interrupt = [&] {
      if (meanwhile == Meanwhile::Nothing) return;
      auto e = lock(app().engine);
      const std::int64_t now = clock_.wall_ms();
      if (meanwhile == Meanwhile::Break) (void)e->take_break(now, std::nullopt);
      if (meanwhile == Meanwhile::Meeting) (void)e->start_meeting(now, "Standup");
      if (meanwhile == Meanwhile::NewSession) {
        (void)e->end_work(now);
        (void)e->start_work(now, std::nullopt, std::nullopt);
      }
    };
    clock_.set_wall_ms(MONDAY_10 + 1'000);
    tick(machine(p), judges, AfterSleep::No);  // schedules the first picture in 2.5 s
    ASSERT_TRUE(judges.screenshots.next());
    ASSERT_TRUE(judges.agent_logs.started());
    clock_.set_wall_ms(MONDAY_10 + 6'000);
    p.signal_reads = 0;
    p.after_engine = interrupt;
    tick(machine(p), judges, AfterSleep::No);
    const bool taken = meanwhile == Meanwhile::Nothing;
    EXPECT_EQ(std::count(p.calls.begin(), p.calls.end(), "screenshot"), taken ? 1 : 0);
    EXPECT_EQ(count("select count(*) from screenshots"), taken ? 1 : 0);
  }
}

// "No screenshots for N minutes" counts only while screenshots are wanted,
// and ends with the work: no break, time away or night between two days.
TEST_F(TrackerTest, AStretchWithoutScreenshotsRunsOnlyWhileTheyAreWanted) {
  namespace skips = tracker_macos::mac_impl::skips;
  skips::Record& record = *app().screenshot_skips;
  start_work();  // no screenshots asked for: none wanted
  record.skipped(skips::Cause::Bus, clock_.mono_ns());
  tick_once(platform_);
  clock_.advance_ms(30 * 60'000);
  tick_once(platform_);
  EXPECT_FALSE(skips::stopped(record.tally(), clock_.mono_ns()));
  EXPECT_TRUE(record.tally().last);

  act([&](auto& e) { return e.end_work(clock_.wall_ms()); });
  tick_once(platform_);
  EXPECT_FALSE(record.tally().last) << "ended with the work";
  EXPECT_EQ(record.tally().counts[std::size_t(skips::Cause::Bus)], 1u);
}

// --- A wall clock that jumps far ahead ----------------------------------

TEST_F(TrackerTest, AClockJumpOfTenYearsEndsInOneBoundedTick) {
  start_work();
  clock_.set_wall_ms(MONDAY_10 + 5'000);
  tick_once(platform_);

  clock_.set_wall_ms(MONDAY_10 + 3653 * DAY);
  tick_once(platform_, AfterSleep::Yes);

  EXPECT_FALSE(app().is_working());
  EXPECT_THAT(log_text(), HasSubstr("The clock moved"));
  EXPECT_THAT(log_text(), HasSubstr("Work ended automatically"));
  EXPECT_EQ(count("select count(*) from sessions where end_reason = 'auto_ended'"), 1);
}

TEST_F(TrackerTest, ALongWeekendIsFilledAsBefore) {
  // Three and a half days asleep: well within the bound, filled whole.
  start_work();
  clock_.set_wall_ms(MONDAY_10 + 5'000);
  tick_once(platform_);

  const std::int64_t back = MONDAY_10 + 3 * DAY + 14 * HOUR;
  clock_.set_wall_ms(back);
  tick_once(platform_, AfterSleep::Yes);

  EXPECT_FALSE(app().is_working());
  EXPECT_THAT(log_text(), Not(HasSubstr("The clock moved")));
}

// --- The sleep rule -------------------------------------------------------

TEST_F(TrackerTest, TheSleepRuleCountsOnlyWallClockGapsOverNinetySeconds) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> gap_ms;  // none: the first cycle
    std::int64_t offset_change_ms;
    bool installs;
    AfterSleep want;
  } cases[] = {
      {"first cycle", std::nullopt, 0, true, AfterSleep::No},
      {"90 000 ms", 90'000, 0, true, AfterSleep::No},
      {"90 001 ms", 90'001, 0, false, AfterSleep::Yes},
      {"90 001 ms, install allowed", 90'001, 0, true, AfterSleep::Yes},
      {"server clock moved 10 min", 5'000, 600'000, true, AfterSleep::No},
      {"wall clock went back", -3'600'000, 0, true, AfterSleep::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app().updates.work_ended_ms.store(123);
    app().updates.woke_ms.store(0);
    app().updates.act_now.store(false);
    (void)app().updates.task_wake.try_take();
    app().clock_offset_ms.store(0);
    std::optional<std::int64_t> previous;
    const std::int64_t wall = MONDAY_10;
    if (c.gap_ms) previous = wall - *c.gap_ms;
    app().clock_offset_ms.store(c.offset_change_ms);
    clock_.set_wall_ms(wall);

    const AfterSleep got = sleep_rule(app(), previous, wall, [&](state::AppState&) { return c.installs; });

    EXPECT_EQ(got, c.want);
    EXPECT_EQ(previous, wall);
    const bool slept = c.want == AfterSleep::Yes;
    EXPECT_EQ(app().updates.work_ended_ms.load(), slept ? 0 : 123);
    EXPECT_EQ(app().updates.woke_ms.load(), slept ? wall + c.offset_change_ms : 0);
    EXPECT_EQ(app().updates.act_now.load(), slept && c.installs);
    EXPECT_EQ(app().updates.task_wake.try_take(), slept && c.installs);
  }
}

// --- The thread body ------------------------------------------------------

using tracker_core::testing::ScriptedPause;

// What the loop's platform saw, kept by the test: the loop owns the
// platform and destroys it when it returns.
struct Seen {
  std::size_t samples = 0;
  std::vector<std::string> calls;
  bool watching_input = false;
  bool watching_agents = false;
};

// Counts cycles by their samples and can make one of them slow.
struct SlowPlatform final : FakePlatform {
  tracker_core::ManualClock* clock = nullptr;
  std::vector<std::int64_t> cost_ms;  // of each sample in turn
  std::size_t samples = 0;
  Seen* seen = nullptr;
  ~SlowPlatform() override { *seen = Seen{samples, calls, watching_input, watching_agents}; }
  std::optional<tracker_core::platform::InputDetail> input_detail(std::int64_t now_ms) override {
    if (samples < cost_ms.size()) clock->advance_ms(cost_ms[samples]);
    ++samples;
    return FakePlatform::input_detail(now_ms);
  }
};

struct LoopTest : TrackerTest {
  // Runs the loop on this thread until the pause stops it; live points at
  // the platform while the loop runs.
  Seen run_loop(SlowPlatform*& live, ScriptedPause& pause, std::vector<std::int64_t> cost_ms = {}) {
    Seen seen;
    auto owned = std::make_unique<SlowPlatform>();
    owned->clock = &clock_;
    owned->cost_ms = std::move(cost_ms);
    owned->seen = &seen;
    live = owned.get();
    Thread t{app_, shell_, [&] { return std::unique_ptr<tracker_core::platform::Platform>(std::move(owned)); },
             nullptr, [](std::string_view) { return std::optional<std::string>(); }};
    pause.sleeps = false;
    run(t, pause, pause.stop.get_token());
    live = nullptr;
    return seen;
  }
};

TEST_F(LoopTest, ACycleThatOverrunsIsFollowedAtOnce) {
  start_work();
  ScriptedPause pause(clock_, {{5'000}, {5'000}});
  SlowPlatform* p = nullptr;
  const Seen seen = run_loop(p, pause, {6'000, 3'000});
  // The first cycle took 6 s: no wait; the second 3 s: waits the 2 s left.
  using std::chrono::milliseconds;
  EXPECT_EQ(pause.timeouts, (std::vector<std::chrono::nanoseconds>{milliseconds(2'000), milliseconds(5'000)}));
  EXPECT_EQ(seen.samples, 3u);
}

TEST_F(LoopTest, AWakeRearmsWatchingWithoutStartingACycleEarly) {
  start_work();
  SlowPlatform* p = nullptr;
  ScriptedPause pause(clock_, {{2'000, true,
                                [&] {
                                  auto e = lock(app().engine);
                                  (void)e->take_break(clock_.wall_ms(), std::nullopt);
                                  p->calls.clear();
                                  app().wake.set();
                                }},
                               {3'000}});
  const Seen seen = run_loop(p, pause);
  using std::chrono::milliseconds;
  // The wake came 2 s in; the cycle still waited out its remaining 3 s.
  EXPECT_EQ(pause.timeouts, (std::vector<std::chrono::nanoseconds>{milliseconds(5'000), milliseconds(3'000)}));
  EXPECT_EQ(seen.samples, 1u);
  ASSERT_GE(seen.calls.size(), 2u);
  EXPECT_EQ(seen.calls[0], "watch_input");
  EXPECT_EQ(seen.calls[1], "watch_agents");
  EXPECT_FALSE(seen.watching_input);
  EXPECT_FALSE(seen.watching_agents);
}

TEST_F(LoopTest, ASleepBetweenCyclesIsNotedForTheUpdateTask) {
  start_work();
  app().updates.work_ended_ms.store(77);
  // 5 s of monotonic time, but the wall clock moved 2 minutes: a sleep.
  ScriptedPause pause(clock_, {{5'000, false, [&] { clock_.set_wall_ms(clock_.wall_ms() + 115'000); }}, {5'000}});
  SlowPlatform* p = nullptr;
  run_loop(p, pause);
  EXPECT_EQ(app().updates.work_ended_ms.load(), 0);
  EXPECT_EQ(app().updates.woke_ms.load(), MONDAY_10 + 120'000);
  EXPECT_FALSE(app().updates.act_now.load());  // no install rule given: never
}

// A person at the machine typing words and lone keys with pauses of a few
// seconds, the same 20 s over and over from work's start: on two of the four
// ticks in those 20 s the last input that isn't a lone key is more than 5 s
// old, though the person is there all along. The first screenshot is taken;
// each later one is skipped, its cause changing every four minutes.
struct Typist final : FakePlatform {
  static constexpr std::int64_t KEYS_MS[] = {300, 1'300, 2'300, 6'400, 9'200, 10'200, 14'700, 17'100, 18'100, 19'100};
  static constexpr std::int64_t EVERY_MS = 20'000;

  tracker_core::ManualClock* clock = nullptr;
  tracker_macos::mac_impl::skips::Record* record = nullptr;
  std::int64_t from_ms = 0;             // typing starts
  std::int64_t handed_ms = 0;           // keys up to here were handed to a tick
  std::optional<std::int64_t>* shot_ns = nullptr;  // when the one screenshot was taken

  std::optional<tracker_core::platform::InputDetail> input_detail(std::int64_t now_ms) override {
    calls.push_back("input_detail");
    tracker_core::platform::InputDetail out;
    for (std::int64_t block = handed_ms - (handed_ms - from_ms) % EVERY_MS; block <= now_ms; block += EVERY_MS) {
      for (const std::int64_t key : KEYS_MS) {
        const std::int64_t at = block + key;
        if (at <= handed_ms || at > now_ms) continue;
        const std::int64_t second = at - at % 1'000;
        out.person.seconds.push_back(second);
        out.person.key_seconds.push_back(second);
      }
    }
    handed_ms = std::max(handed_ms, now_ms);
    return out;
  }

  std::optional<tracker_core::platform::Screenshot> screenshot(const tracker_core::PrivateNames&) override {
    namespace skips = tracker_macos::mac_impl::skips;
    calls.push_back("screenshot");
    const std::int64_t now_ns = clock->mono_ns();
    if (!*shot_ns) {
      *shot_ns = now_ns;
      record->taken(now_ns);
      return tracker_core::platform::Screenshot{{0xFF, 0xD8, 0xFF, 0xD9}, {}};
    }
    constexpr skips::Cause CAUSES[] = {skips::Cause::Typing, skips::Cause::Bus, skips::Cause::FieldSearch};
    const auto four_minutes = static_cast<std::size_t>((now_ns - **shot_ns) / (4 * MINUTE * 1'000'000));
    record->skipped(CAUSES[std::min(four_minutes, std::size(CAUSES) - 1)], now_ns);
    return std::nullopt;
  }
};

TEST_F(LoopTest, NoScreenshotsIsToldTenMinutesAfterTheLastOneWhileThePersonTypesWithPauses) {
  namespace skips = tracker_macos::mac_impl::skips;
  tracker_core::Settings settings;
  settings.screenshots_per_hour = 60;
  lock(app().engine)->set_settings(settings);
  start_work();

  std::optional<std::int64_t> shot_ns;
  auto typist = std::make_unique<Typist>();
  typist->clock = &clock_;
  typist->record = app().screenshot_skips.get();
  typist->from_ms = typist->handed_ms = clock_.wall_ms();
  typist->shot_ns = &shot_ns;
  // The status's warning after each cycle, by the cycle's monotonic time.
  std::vector<std::pair<std::int64_t, std::string>> said;
  Thread t{app_,
           shell_,
           [&] { return std::unique_ptr<tracker_core::platform::Platform>(std::move(typist)); },
           nullptr,
           [](std::string_view) { return std::optional<std::string>(); },
           [&] {
             const std::int64_t now_ns = clock_.mono_ns();
             said.emplace_back(now_ns, skips::stopped(app().screenshot_skips->tally(), now_ns).value_or(""));
           },
           // Due every 45 s: each of the four ticks of the typing's 20 s in turn.
           [] { return 0.25; }};
  // 13 minutes of 5 s cycles.
  ScriptedPause pause(clock_, std::vector<ScriptedPause::Step>(13 * 12, ScriptedPause::Step{5'000}));
  pause.sleeps = false;
  run(t, pause, pause.stop.get_token());

  ASSERT_TRUE(shot_ns) << "the first due screenshot is taken";
  const std::int64_t shot = *shot_ns;
  const auto at = [&said](std::int64_t ns) {
    const auto it = std::ranges::find(said, ns, &std::pair<std::int64_t, std::string>::first);
    return it == said.end() ? std::string("<no cycle>") : it->second;
  };
  const std::int64_t minute_ns = MINUTE * 1'000'000;
  EXPECT_EQ(at(shot + 10 * minute_ns - 5'000'000'000), "");
  const std::string field_search(skips::words(skips::Cause::FieldSearch));
  EXPECT_EQ(at(shot + 10 * minute_ns), "No screenshots for 10 minutes: " + field_search);
  EXPECT_EQ(at(shot + 12 * minute_ns), "No screenshots for 12 minutes: " + field_search);
  EXPECT_THAT(log_text(), HasSubstr("[WARN] No screenshots for 10 minutes: " + field_search));
  const auto tally = app().screenshot_skips->tally();
  EXPECT_GT(tally.counts[std::size_t(skips::Cause::Typing)], 0u);
  EXPECT_GT(tally.counts[std::size_t(skips::Cause::Bus)], 0u);
}

}  // namespace
}  // namespace quorvane_lib::tracker
