#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "tracker-core/engine.h"
#include "tracker-core/testing/describe_changes.h"
#include "tracker-core/testing/engine_probe.h"
#include "tracker-core/testing/fake_platform.h"
#include "tracker-core/testing/manual_clock.h"

namespace tracker_core {
namespace {

using Changes = std::vector<std::string>;
using platform::Foreground;
using platform::Move;

constexpr std::int64_t SEC = 1'000;
constexpr std::int64_t MIN = 60'000;
// 2023-11-14 09:00:00 in Asia/Kolkata, the default schedule's zone.
constexpr std::int64_t NINE = 1'699'932'600'000;
// The local midnight that starts 2023-11-15 there.
constexpr std::int64_t MIDNIGHT = 1'699'986'600'000;

using testing::describe;

std::optional<Session> ended_session(const std::vector<Change>& changes) {
  for (const Change& c : changes)
    if (const auto* s = std::get_if<Session>(&c); s && s->ended_ms) return *s;
  return std::nullopt;
}

// A hand's stroke: speeding up, then slowing down, in 8 ms bins.
std::vector<Move> hand_stroke(std::int64_t start_us, int bins, double distance) {
  std::vector<Move> moves;
  int sent = 0;
  for (int k = 1; k <= bins; ++k) {
    const double tau = static_cast<double>(k) / bins;
    const double s = distance * (10 * std::pow(tau, 3) - 15 * std::pow(tau, 4) + 6 * std::pow(tau, 5));
    const int x = static_cast<int>(std::lround(s));
    moves.push_back({start_us + k * 8'000, x - sent, (k % 3) - 1});
    sent = x;
  }
  return moves;
}

// Drives one engine with samples taken from the fake platform.
class TickTest : public ::testing::Test {
 protected:
  TickTest() { fake.front = Foreground{"Editor", std::nullopt, false}; }

  // One tick at t; clicks are input seconds the person gave since the last.
  std::vector<Change> tick(std::int64_t t, std::vector<std::int64_t> clicks = {}) {
    fake.pending_input.person.seconds = std::move(clicks);
    std::vector<Change> out = engine.on_sample(fake.sample(t));
    all.insert(all.end(), out.begin(), out.end());
    return out;
  }

  // Ticks every `step` from `from` while before `until`; the changes of all.
  std::vector<Change> ticks(std::int64_t from, std::int64_t until, std::int64_t step) {
    std::vector<Change> out;
    for (std::int64_t t = from; t < until && engine.session(); t += step)
      for (Change& c : tick(t)) out.push_back(std::move(c));
    return out;
  }

  void lock(bool on) {
    fake.locked_or_off = on;
    fake.locked = on;
  }

  ManualClock clock{NINE};
  CountingIds ids;
  testing::FakePlatform fake;
  Engine engine{Settings{}, OpenWork{}, clock, ids};
  std::vector<Change> all;  // every change of every tick
};

TEST_F(TickTest, NothingWithoutASession) {
  EXPECT_TRUE(tick(NINE, {NINE - SEC}).empty());
  EXPECT_FALSE(engine.current_state());
  EXPECT_FALSE(engine.pause(NINE));
  EXPECT_TRUE(engine.check_auto_end(NINE).empty());
}

TEST_F(TickTest, TypingMakesActiveMinutes) {
  engine.start_work(NINE, std::nullopt, std::nullopt);
  for (std::int64_t t = NINE + 10 * SEC; t <= NINE + 70 * SEC; t += 10 * SEC) tick(t, {t - SEC});
  EXPECT_EQ(describe(all, NINE), Changes{"minute 0s of #1 active app 'Editor' input 1 active 60"});
  EXPECT_EQ(engine.session()->last_activity_ms, NINE + 69 * SEC);
  EXPECT_EQ(engine.current_state(), State::Active);
}

// More than 90 s between ticks is sleep: what came before is closed and the
// time between is filled with minutes nobody was there in.
TEST_F(TickTest, SleepGap) {
  struct Case {
    const char* name;
    std::int64_t gap;
    bool on_break;
    Changes changes;
    std::optional<Away> question;
  };
  const std::string typed = "minute 0s of #1 active app 'Editor' input 1 active 50";
  const auto empty = [](int m, const char* state) {
    return "minute " + std::to_string(m * 60) + "s of #1 " + state + " app - input 0 active 0";
  };
  Changes long_sleep{typed};
  for (int m = 1; m <= 10; ++m) long_sleep.push_back(empty(m, "inactive"));
  const Case cases[] = {
      {"90 000 ms is no sleep", 90'000, false, {typed}, std::nullopt},
      {"90 001 ms is", 90'001, false, {typed, empty(1, "inactive")}, std::nullopt},
      {"on a break", 90'001, true, {"minute 0s of #1 active app 'Editor' input 1 active 51", empty(1, "on_break")},
       std::nullopt},
      {"long enough to ask", 660'000, false, long_sleep, Away{NINE + 49 * SEC, NINE + 710 * SEC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingIds ids;
    Engine e{Settings{}, OpenWork{}, clock, ids};
    e.start_work(NINE, std::nullopt, std::nullopt);
    for (std::int64_t t = NINE + 10 * SEC; t <= NINE + 50 * SEC; t += 10 * SEC) {
      fake.pending_input.person.seconds = {t - SEC};
      EXPECT_TRUE(e.on_sample(fake.sample(t)).empty());
    }
    if (c.on_break) e.take_break(NINE + 50 * SEC, std::nullopt);
    EXPECT_EQ(describe(e.on_sample(fake.sample(NINE + 50 * SEC + c.gap)), NINE), c.changes);
    EXPECT_EQ(e.away_question(), c.question);
  }
}

// A sleep while the screen stays locked keeps the absence open from the last
// activity on.
TEST_F(TickTest, SleepStartsAnAbsence) {
  engine.start_work(NINE, std::nullopt, std::nullopt);
  tick(NINE + 10 * SEC, {NINE + 9 * SEC});
  lock(true);
  tick(NINE + 101 * SEC);
  EXPECT_EQ(EngineProbe::away_since(engine), NINE + 9 * SEC);
}

TEST_F(TickTest, TheClockGoingBackIsTheLastTick) {
  engine.start_work(NINE, std::nullopt, std::nullopt);
  tick(NINE + 20 * SEC, {NINE + 19 * SEC});
  tick(NINE + 5 * SEC);
  EXPECT_EQ(engine.session()->last_activity_ms, NINE + 19 * SEC);
  // Still 90 s after the tick at 20 s, so no sleep: minute 60 s stays unrecorded.
  EXPECT_EQ(describe(tick(NINE + 110 * SEC), NINE),
            Changes{"minute 0s of #1 active app 'Editor' input 1 active 20"});
}

// Instants near both ends of the 64-bit range: the second an input falls in
// starts at the lowest instant at worst and never wraps around.
TEST_F(TickTest, InstantsAtBothEndsOfTime) {
  constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t HIGHEST = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::int64_t start;
    std::int64_t tick;
    std::int64_t last_activity;
  };
  const Case cases[] = {
      {"the lowest second starts below the range", LOWEST, LOWEST + 500, LOWEST},
      {"the first whole second", LOWEST, LOWEST + 1'500, LOWEST + 808},
      {"the highest second", HIGHEST - 10 * SEC, HIGHEST, HIGHEST - 807},
  };
  // With the input monitor off the input second comes from the idle time.
  fake.input_on = false;
  fake.idle = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingIds ids;
    Engine e{Settings{}, OpenWork{}, clock, ids};
    e.start_work(c.start, std::nullopt, std::nullopt);
    e.on_sample(fake.sample(c.tick));
    ASSERT_TRUE(e.session());
    EXPECT_EQ(e.session()->last_activity_ms, c.last_activity);
  }
}

TEST_F(TickTest, ALongLockRaisesTheAwayQuestion) {
  struct Case {
    std::uint32_t lock_minutes;
    std::uint32_t prompt_after;
    bool asked;
  };
  for (const Case c : {Case{12, 10, true}, Case{12, 15, false}, Case{10, 10, true}, Case{9, 10, false}}) {
    SCOPED_TRACE(std::to_string(c.lock_minutes) + " min locked, asked after " + std::to_string(c.prompt_after));
    CountingIds ids;
    Engine e{Settings{}, OpenWork{}, clock, ids};
    Settings s;
    s.break_prompt_after_minutes = c.prompt_after;
    e.set_settings(s);
    e.start_work(NINE, std::nullopt, std::nullopt);
    std::vector<Change> changes;
    auto run = [&](std::int64_t t, std::vector<std::int64_t> clicks) {
      fake.pending_input.person.seconds = std::move(clicks);
      for (Change& ch : e.on_sample(fake.sample(t))) changes.push_back(std::move(ch));
    };
    for (std::int64_t t = NINE + 5 * SEC; t <= NINE + 60 * SEC; t += 5 * SEC) run(t, {t - SEC});
    lock(true);
    const std::int64_t unlock = NINE + 60 * SEC + c.lock_minutes * MIN;
    for (std::int64_t t = NINE + 65 * SEC; t < unlock; t += 5 * SEC) run(t, {});
    EXPECT_EQ(EngineProbe::away_since(e), NINE + 59 * SEC) << "the absence runs from the last activity";
    EXPECT_EQ(e.current_state(), State::Inactive);
    lock(false);
    run(unlock, {});
    EXPECT_EQ(e.away_question(), c.asked ? std::optional(Away{NINE + 59 * SEC, unlock}) : std::nullopt);
    EXPECT_FALSE(EngineProbe::away_since(e));
    EXPECT_EQ(e.last_input(), unlock - 5 * SEC) << "back from the lock, the person was there a tick ago";
    Changes minutes = describe(changes, NINE);
    ASSERT_GE(minutes.size(), 4u);
    EXPECT_EQ(minutes[2], "minute 120s of #1 inactive app - input 0 active 0") << "locked minutes are inactive";
  }
}

// The minute the person came back in keeps the answer about the time away
// whatever closes it: its own end, the end of work right after the answer, or
// a restart that rebuilds it beside the stored break. Unanswered, the end of
// work leaves that minute to what the ticks saw in it: locked most of it and
// no input.
TEST_F(TickTest, TheMinuteThePersonCameBackInKeepsTheAnswer) {
  enum class Then { Ticks, EndWork, Restart };
  struct Case {
    const char* name;
    bool answered;
    Then then;
    std::string minute;  // the last record of the minute the person came back in
  } const cases[] = {
      {"closed at its end", true, Then::Ticks, "minute 60s of #1 on_break app - input 0 active 0"},
      {"End Work right after the answer", true, Then::EndWork, "minute 60s of #1 on_break app - input 0 active 0"},
      {"unanswered, End Work", false, Then::EndWork, "minute 60s of #1 inactive app - input 0 active 0"},
      {"restart right after the answer", true, Then::Restart, "minute 60s of #1 on_break app - input 0 active 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.break_prompt_after_minutes = 1;
    CountingIds ids;
    std::optional<Engine> e;
    e.emplace(settings, OpenWork{}, clock, ids);
    std::vector<Change> changes;
    const auto keep = [&](std::vector<Change> more) {
      for (Change& ch : more) changes.push_back(std::move(ch));
    };
    const auto run = [&](std::int64_t t, std::vector<std::int64_t> clicks) {
      clock.set_wall_ms(t);
      fake.pending_input.person.seconds = std::move(clicks);
      keep(e->on_sample(fake.sample(t)));
    };
    keep(e->start_work(NINE, std::nullopt, std::nullopt));
    run(NINE + 5 * SEC, {NINE + 4 * SEC});
    run(NINE + 10 * SEC, {NINE + 9 * SEC});
    // Locked from 10 s to 92 s; the tick at 95 s sees the person back.
    lock(true);
    for (std::int64_t t = NINE + 15 * SEC; t <= NINE + 90 * SEC; t += 5 * SEC) run(t, {});
    lock(false);
    run(NINE + 95 * SEC, {});
    ASSERT_EQ(e->away_question(), (Away{NINE + 9 * SEC, NINE + 95 * SEC}));
    clock.set_wall_ms(NINE + 95'200);
    if (c.answered) keep(e->answer_question(AwayAnswer{AwayAnswer::Break{true}}));

    if (c.then == Then::EndWork) keep(e->end_work(NINE + 95'500));
    if (c.then == Then::Restart) {
      // What the store gives back: the open session, its breaks and minutes.
      OpenWork stored;
      stored.session = e->session();
      for (const Change& ch : changes) {
        if (const auto* b = std::get_if<Break>(&ch); b && b->ended_ms) stored.breaks.push_back({b->started_ms, *b->ended_ms});
        if (const auto* m = std::get_if<MinuteChange>(&ch)) stored.minutes.push_back(m->minute);
      }
      e.emplace(settings, std::move(stored), clock, ids);
    }
    if (c.then != Then::EndWork)
      for (std::int64_t t = NINE + 100 * SEC; t <= NINE + 130 * SEC; t += 5 * SEC) run(t, {});

    // The last record of each minute, as the store keeps it.
    std::map<std::string, std::string> minutes;
    for (const std::string& line : describe(changes, NINE))
      if (line.starts_with("minute ")) minutes[line.substr(0, line.find(' ', 7))] = line;
    EXPECT_EQ(minutes["minute 0s"], "minute 0s of #1 active app 'Editor' input 1 active 10");
    EXPECT_EQ(minutes["minute 60s"], c.minute);
  }
}

TEST_F(TickTest, ACallIsAMeetingThatKeepsWorkGoing) {
  engine.start_work(NINE, std::nullopt, std::nullopt);
  fake.mic_users = {platform::MicUser{"Zoom"}};
  ticks(NINE + 5 * SEC, NINE + 125 * SEC, 5 * SEC);
  EXPECT_EQ(engine.session()->last_activity_ms, NINE + 120 * SEC);
  EXPECT_EQ(engine.current_state(), State::Meeting);
  ASSERT_GE(all.size(), 1u);
  EXPECT_EQ(describe(all, NINE)[0], "minute 0s of #1 meeting app 'Zoom' input 1 active 1");
}

TEST_F(TickTest, OnABreakNoInputIsRead) {
  engine.start_work(NINE, std::nullopt, std::nullopt);
  engine.take_break(NINE + SEC, std::nullopt);
  for (std::int64_t t = NINE + 5 * SEC; t < NINE + 90 * SEC; t += 5 * SEC) tick(t, {t - SEC});
  EXPECT_EQ(engine.session()->last_activity_ms, NINE + SEC);
  EXPECT_EQ(engine.current_state(), State::OnBreak);
  EXPECT_FALSE(engine.pause(NINE + 90 * SEC));
  EXPECT_EQ(describe(all, NINE), Changes{"minute 0s of #1 on_break app - input 1 active 2"});
}

TEST_F(TickTest, RecentInputKeepsTheTickActive) {
  engine.start_work(NINE, std::nullopt, std::nullopt);
  tick(NINE + SEC, {NINE});
  tick(NINE + 32'999);
  EXPECT_EQ(engine.current_state(), State::Active);
  tick(NINE + 33'000);
  EXPECT_EQ(engine.current_state(), State::Idle);
}

// Without the input monitor the system's idle time stands in for input.
TEST_F(TickTest, IdleTimeWhenTheMonitorIsOff) {
  struct Case {
    std::uint64_t idle;
    std::optional<std::int64_t> last_input;
  };
  for (const Case c : {Case{3, NINE + 7 * SEC}, Case{6, std::nullopt}, Case{~std::uint64_t{0}, std::nullopt}}) {
    SCOPED_TRACE(c.idle);
    CountingIds ids;
    Engine e{Settings{}, OpenWork{}, clock, ids};
    e.start_work(NINE, std::nullopt, std::nullopt);
    fake.input_on = false;
    fake.idle = 100;
    e.on_sample(fake.sample(NINE + 5 * SEC));
    fake.idle = c.idle;
    e.on_sample(fake.sample(NINE + 10'500));
    EXPECT_EQ(e.session()->last_activity_ms, c.last_input.value_or(NINE));
  }
}

TEST_F(TickTest, PauseSinceTheLastPresentSecond) {
  engine.start_work(NINE, std::nullopt, std::nullopt);
  tick(NINE + 5 * SEC);
  const std::int64_t p = NINE + 50 * SEC;
  tick(p + SEC, {p});
  EXPECT_EQ(engine.pause(p + 20 * SEC), (Engine::Pause{p + SEC, true}));
  EXPECT_EQ(engine.pause(p + 40 * SEC), (Engine::Pause{p + SEC, false}));

  // A hand's stroke still open 10 s after the last present second: the
  // person is still there, though nothing of it counted yet.
  fake.pending_input.person.moves = hand_stroke((p + 10 * SEC) * 1000, 40, 300);
  tick(p + 11 * SEC);
  EXPECT_EQ(engine.pause(p + 40 * SEC), (Engine::Pause{p + SEC, true}));

  engine.start_meeting(p + 41 * SEC, "standup");
  EXPECT_FALSE(engine.pause(p + 42 * SEC));
}

TEST_F(TickTest, WorkEndsAtTheTimeLimit) {
  struct Case {
    const char* name;
    bool lone_key;      // a key press at 09:20 that comes too late to count
    std::int64_t ends;  // the tick that ends the work
  };
  for (const Case c : {Case{"no input", false, NINE + 60 * MIN}, Case{"an uncounted key", true, NINE + 80 * MIN}}) {
    SCOPED_TRACE(c.name);
    CountingIds ids;
    Engine e{Settings{}, OpenWork{}, clock, ids};
    e.start_work(NINE - MIN, std::nullopt, std::nullopt);
    auto run = [&](std::int64_t t) {
      std::vector<Change> out = e.on_sample(fake.sample(t));
      fake.pending_input = {};
      return out;
    };
    fake.pending_input.person.seconds = {NINE};
    run(NINE + 2 * SEC);
    for (std::int64_t t = NINE + 30 * SEC; t < c.ends - SEC; t += 30 * SEC) {
      if (c.lone_key && t == NINE + 20 * MIN) {
        fake.pending_input.person.seconds = {t - SEC};
        fake.pending_input.person.key_seconds = {t - SEC};
      }
      ASSERT_FALSE(ended_session(run(t))) << testing::instant(t, NINE);
    }
    EXPECT_EQ(EngineProbe::last_uncounted(e), c.lone_key ? NINE + 20 * MIN : 0);
    EXPECT_TRUE(run(c.ends - 1).empty());
    const std::optional<Session> ended = ended_session(run(c.ends));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->ended_ms, NINE + SEC) << "at the last activity plus one second";
    EXPECT_EQ(ended->end_reason, EndReason::AutoEnded);
    EXPECT_FALSE(e.session());
  }
}

TEST_F(TickTest, NoTimeLimitDuringABreakOrMeeting) {
  engine.start_work(NINE, std::nullopt, std::nullopt);
  engine.start_meeting(NINE + MIN, "planning");
  ticks(NINE + MIN + 30 * SEC, NINE + 3 * 60 * MIN, 30 * SEC);
  EXPECT_TRUE(engine.session());
  EXPECT_TRUE(engine.check_auto_end(NINE + 10 * 60 * MIN).empty());
}

// The first tick of a new local day ends work left open overnight, unless
// the person is at the machine.
TEST_F(TickTest, WorkEndsAtANewDay) {
  struct Case {
    const char* name;
    bool on_break;  // taken at 23:55:01, which counts as activity
    std::optional<std::int64_t> last_click;
    std::optional<std::int64_t> end;
  };
  const Case cases[] = {
      {"left open", false, std::nullopt, MIDNIGHT - 10 * MIN + SEC},
      {"on a break", true, std::nullopt, MIDNIGHT - 5 * MIN + 2 * SEC},
      {"present at midnight", false, MIDNIGHT - 2 * SEC, std::nullopt},
      {"present before midnight", false, MIDNIGHT - 28 * SEC, MIDNIGHT - 27 * SEC},
  };
  const std::int64_t start = MIDNIGHT - 20 * MIN;
  const std::int64_t last = MIDNIGHT - 10 * MIN;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingIds ids;
    Engine e{Settings{}, OpenWork{}, clock, ids};
    e.start_work(start, std::nullopt, std::nullopt);
    std::vector<Change> changes;
    // Ticks every 30 s (the last at 23:59:31), a click at 23:50:00.
    for (std::int64_t t = start + 31 * SEC; t < MIDNIGHT; t += 30 * SEC) {
      if (t == last + SEC) fake.pending_input.person.seconds = {last};
      if (c.on_break && t == last + 5 * MIN + SEC) e.take_break(t, std::nullopt);
      ASSERT_FALSE(ended_session(e.on_sample(fake.sample(t))));
    }
    if (c.last_click) {
      fake.pending_input.person.seconds = {*c.last_click};
      ASSERT_FALSE(ended_session(e.on_sample(fake.sample(*c.last_click + SEC))));
    }
    changes = e.on_sample(fake.sample(MIDNIGHT + 5 * SEC));
    const std::optional<Session> ended = ended_session(changes);
    EXPECT_EQ(ended ? ended->ended_ms : std::nullopt, c.end);
    if (!ended) continue;
    EXPECT_EQ(ended->end_reason, EndReason::AutoEnded);
    if (c.on_break) {
      EXPECT_EQ(describe(changes, MIDNIGHT).end()[-2], "break #2 of #1 -299s..-298s req -");
    }
  }
}

TEST_F(TickTest, ResumedWorkFromAnEarlierDayEndsAtOnce) {
  OpenWork open;
  open.session = Session{"s-1", NINE, std::nullopt, std::nullopt, NINE + 3 * 60 * MIN};
  Engine e{Settings{}, std::move(open), clock, ids};
  EXPECT_EQ(describe(e.check_auto_end(MIDNIGHT + 10 * 60 * MIN), NINE),
            Changes{"session s-1 0s..10801s auto_ended last 10800s"});
}

// Minutes of agent work that follow the last activity keep the session
// going up to their end, as far as the limit per pause allows.
TEST_F(TickTest, AgentMinutesExtendTheEnd) {
  struct Case {
    std::uint32_t limit;
    std::int64_t end;
  };
  for (const Case c : {Case{20, NINE + 11 * MIN}, Case{5, NINE + 6 * MIN}, Case{0, NINE + SEC}}) {
    SCOPED_TRACE(c.limit);
    CountingIds ids;
    Engine e{Settings{}, OpenWork{}, clock, ids};
    Settings s;
    s.agent_work_minutes = c.limit;
    e.set_settings(s);
    e.start_work(NINE - MIN, std::nullopt, std::nullopt);
    std::optional<Session> ended;
    for (std::int64_t t = NINE + 5 * SEC; !ended && t <= NINE + 61 * MIN; t += 5 * SEC) {
      platform::Sample sample = fake.sample(t);
      if (t == NINE + 5 * SEC) sample.input->person.seconds = {NINE};
      if (t < NINE + 11 * MIN) sample.agents = {"claude-code"};
      ended = ended_session(e.on_sample(sample));
      if (ended) {
        EXPECT_EQ(t, NINE + 60 * MIN);
      }
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->ended_ms, c.end);
  }
}

}  // namespace
}  // namespace tracker_core
