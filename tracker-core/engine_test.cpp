#include "tracker-core/engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "tracker-core/testing/describe_changes.h"
#include "tracker-core/testing/engine_probe.h"
#include "tracker-core/testing/manual_clock.h"

namespace tracker_core {
namespace {

using Changes = std::vector<std::string>;

constexpr std::int64_t T0 = 1'700'000'040'000;  // a minute start
constexpr std::int64_t MIN = 60'000;

// Instants relative to T0.
std::string at(std::int64_t t) { return testing::instant(t, T0); }
std::string describe(const Change& c) { return testing::describe(c, T0); }
Changes describe(const std::vector<Change>& cs) { return testing::describe(cs, T0); }

// Everything an operation may touch, to show that a refusal touched nothing.
std::string snapshot(const Engine& e) {
  std::ostringstream o;
  if (e.session()) o << describe(Change{*e.session()}) << ";";
  if (e.open_break()) o << describe(Change{*e.open_break()}) << ";";
  if (e.meeting()) o << describe(Change{*e.meeting()}) << ";";
  if (e.span()) o << describe(Change{*e.span()}) << ";";
  for (const auto& m : EngineProbe::meetings(e)) o << "meeting " << at(m.start) << ".." << at(m.end) << ";";
  if (e.away_question()) o << "away " << at(e.away_question()->from_ms) << ";";
  o << "input " << at(e.last_input()) << ";pauses " << EngineProbe::pauses(e).size() << ";open minutes "
    << EngineProbe::minutes(e).open().size() << ";";
  for (const auto& [start, t] : EngineProbe::minutes(e).open())
    o << at(start) << ":" << t.present_mask << "/" << t.input_mask << ";";
  return o.str();
}

MinuteRecord minute_at(std::int64_t minute_ms, State state) {
  MinuteRecord m;
  m.minute_ms = minute_ms;
  m.state = state;
  return m;
}

class EngineTest : public ::testing::Test {
 protected:
  ManualClock clock{T0};
  CountingIds ids;
  Engine engine{Settings{}, OpenWork{}, clock, ids};
};

TEST_F(EngineTest, ScriptedDay) {
  EXPECT_EQ(describe(engine.start_work(T0, "p1", std::nullopt)),
            (Changes{"session #1 0s..- - last 0s", "span #2 of #1 p1/- 0s..-"}));
  EXPECT_EQ(describe(engine.set_project(T0 + 10 * MIN, "p1", "t1")),
            (Changes{"span #2 of #1 p1/- 0s..600s", "span #3 of #1 p1/t1 600s..-"}));
  EXPECT_EQ(describe(engine.take_break(T0 + 60 * MIN, std::nullopt)), (Changes{"break #4 of #1 3600s..- req -"}));
  EXPECT_EQ(describe(engine.back_to_work(T0 + 75 * MIN + 500)), (Changes{"break #4 of #1 3600s..4500500ms req -"}));
  EXPECT_EQ(describe(engine.start_meeting(T0 + 90 * MIN, "  standup \n")),
            (Changes{"request #5 of #1 meeting/logged 'standup' 5400s..-"}));
  EXPECT_EQ(describe(engine.end_meeting(T0 + 120 * MIN)),
            (Changes{"request #5 of #1 meeting/logged 'standup' 5400s..7200s"}));
  EXPECT_EQ(EngineProbe::meetings(engine).size(), 1u);

  // Each action counted as input in its minute; no tick has closed any.
  EXPECT_EQ(engine.worked_seconds_in_progress(T0 + 8 * 60 * MIN), 5u);
  EXPECT_EQ(engine.last_input(), T0 + 120 * MIN);
  EXPECT_EQ(engine.session()->last_activity_ms, T0 + 120 * MIN);

  // The press that ends work is the session's last activity; it marks no
  // minute.
  EXPECT_EQ(describe(engine.end_work(T0 + 8 * 60 * MIN)),
            (Changes{"minute 0s of #1 active app - input 1 active 1",
                     "minute 3600s of #1 active app - input 1 active 1",
                     "minute 4500s of #1 active app - input 1 active 1",
                     "minute 5400s of #1 active app - input 1 active 1",
                     "minute 7200s of #1 active app - input 1 active 1",
                     "span #3 of #1 p1/t1 600s..28800s",
                     "session #1 0s..28800s ended last 28800s"}));
  EXPECT_FALSE(engine.session());
  EXPECT_FALSE(engine.span());
  EXPECT_TRUE(EngineProbe::meetings(engine).empty());
  EXPECT_TRUE(EngineProbe::minutes(engine).open().empty());
}

TEST_F(EngineTest, IdsAreMadeAtTheMomentOfTheOperation) {
  const auto started = engine.start_work(T0 + 1234, std::nullopt, std::nullopt);
  EXPECT_EQ(uuid_v7_time_ms(std::get<Session>(started[0]).id), T0 + 1234);
  clock.set_wall_ms(T0 + 99'000);
  const auto asked = engine.ask_for_break("  please  ");
  ASSERT_EQ(asked.size(), 1u);
  const auto& r = std::get<Request>(asked[0]);
  EXPECT_EQ(uuid_v7_time_ms(r.id), T0 + 99'000) << "without an instant the clock gives it";
  EXPECT_EQ(describe(asked), (Changes{"request #2 of #1 extra_break/asked 'please' -..-"}));
  EXPECT_FALSE(engine.open_break()) << "asking changes no state";
}

TEST_F(EngineTest, UrgentBreakIsARequestAndItsBreak) {
  engine.start_work(T0, std::nullopt, std::nullopt);
  EXPECT_EQ(describe(engine.urgent_break(T0 + 5 * MIN, "\t ")),
            (Changes{"request #2 of #1 extra_break/urgent - -..-", "break #3 of #1 300s..- req #2"}));
  EXPECT_EQ(describe(engine.back_to_work(T0 + 4 * MIN)), (Changes{"break #3 of #1 300s..300s req #2"}))
      << "a clock that moved back never ends a break before it began";
}

TEST_F(EngineTest, NotesAreTrimmedAndCut) {
  engine.start_work(T0, std::nullopt, std::nullopt);
  std::string long_note;
  for (int i = 0; i < 301; ++i) long_note += "é";
  const auto r = std::get<Request>(engine.ask_for_break(long_note)[0]);
  ASSERT_TRUE(r.note);
  EXPECT_EQ(r.note->size(), 600u) << "300 characters, not 300 bytes";
  EXPECT_EQ(std::get<Request>(engine.ask_for_break("   ")[0]).note, std::nullopt);
  EXPECT_EQ(std::get<Request>(engine.ask_for_break(std::nullopt)[0]).note, std::nullopt);
  EXPECT_EQ(std::get<Request>(engine.start_meeting(T0, "")[0]).note, std::nullopt);
}

TEST_F(EngineTest, SetSettingsReplacesOnlyTheSettings) {
  engine.start_work(T0, "p", std::nullopt);
  const std::string before = snapshot(engine);
  Settings s;
  s.auto_end_minutes = 15;
  engine.set_settings(s);
  EXPECT_EQ(engine.settings(), s);
  EXPECT_EQ(snapshot(engine), before);
}

TEST_F(EngineTest, SetProject) {
  engine.start_work(T0, std::nullopt, std::nullopt);
  EXPECT_TRUE(engine.set_project(T0, std::nullopt, "t1").empty()) << "no span and no project";
  EXPECT_EQ(describe(engine.set_project(T0 + 60'000, "p1", "t1")), (Changes{"span #2 of #1 p1/t1 60s..-"}));
  EXPECT_TRUE(engine.set_project(T0 + 120'000, "p1", "t1").empty());
  EXPECT_EQ(describe(engine.set_project(T0 + 120'000, "p1", std::nullopt)),
            (Changes{"span #2 of #1 p1/t1 60s..120s", "span #3 of #1 p1/- 120s..-"}));
  EXPECT_EQ(describe(engine.set_project(T0, std::nullopt, std::nullopt)),
            (Changes{"span #3 of #1 p1/- 120s..120s"}))
      << "dropping the project closes the span, never before its start";
  EXPECT_FALSE(engine.span());
}

// Each refused operation returns nothing and leaves the engine as it was.
TEST_F(EngineTest, RefusalsChangeNothing) {
  using Op = std::function<std::vector<Change>(Engine&)>;
  struct Case {
    const char* name;
    std::function<void(Engine&)> setup;
    Op op;
  };
  const auto working = [](Engine& e) { e.start_work(T0, "p1", "t1"); };
  const auto on_break = [&](Engine& e) {
    working(e);
    e.take_break(T0 + MIN, std::nullopt);
  };
  const auto in_meeting = [&](Engine& e) {
    working(e);
    e.start_meeting(T0 + MIN, "sync");
  };
  const auto idle = [](Engine&) {};
  const Case cases[] = {
      {"start work while working", working, [](Engine& e) { return e.start_work(T0 + 2 * MIN, "p2", std::nullopt); }},
      {"set project without work", idle, [](Engine& e) { return e.set_project(T0, "p1", std::nullopt); }},
      {"same project and task", working, [](Engine& e) { return e.set_project(T0 + 2 * MIN, "p1", "t1"); }},
      {"break without work", idle, [](Engine& e) { return e.take_break(T0, std::nullopt); }},
      {"break on a break", on_break, [](Engine& e) { return e.take_break(T0 + 2 * MIN, std::nullopt); }},
      {"break in a meeting", in_meeting, [](Engine& e) { return e.take_break(T0 + 2 * MIN, "r"); }},
      {"back without a break", working, [](Engine& e) { return e.back_to_work(T0 + 2 * MIN); }},
      {"back in a meeting", in_meeting, [](Engine& e) { return e.back_to_work(T0 + 2 * MIN); }},
      {"urgent break without work", idle, [](Engine& e) { return e.urgent_break(T0, "x"); }},
      {"urgent break on a break", on_break, [](Engine& e) { return e.urgent_break(T0 + 2 * MIN, "x"); }},
      {"urgent break in a meeting", in_meeting, [](Engine& e) { return e.urgent_break(T0 + 2 * MIN, "x"); }},
      {"ask without work", idle, [](Engine& e) { return e.ask_for_break("x"); }},
      {"meeting without work", idle, [](Engine& e) { return e.start_meeting(T0, "x"); }},
      {"meeting on a break", on_break, [](Engine& e) { return e.start_meeting(T0 + 2 * MIN, "x"); }},
      {"meeting in a meeting", in_meeting, [](Engine& e) { return e.start_meeting(T0 + 2 * MIN, "x"); }},
      {"end meeting without one", working, [](Engine& e) { return e.end_meeting(T0 + 2 * MIN); }},
      {"answer without a question", working,
       [](Engine& e) { return e.answer_question(AwayAnswer{AwayAnswer::Break{true}}); }},
      {"end without work", idle, [](Engine& e) { return e.end(T0, EndReason::AutoEnded); }},
      {"end work without work", idle, [](Engine& e) { return e.end_work(T0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock{T0};
    CountingIds ids;
    Engine e{Settings{}, OpenWork{}, clock, ids};
    c.setup(e);
    const std::string before = snapshot(e);
    EXPECT_TRUE(c.op(e).empty());
    EXPECT_EQ(snapshot(e), before);
  }
}

TEST_F(EngineTest, AnswerQuestion) {
  struct Case {
    const char* name;
    AwayAnswer answer;
    Changes changes;
    std::size_t meetings;
  };
  const Case cases[] = {
      {"break with free time left",
       {AwayAnswer::Break{true}},
       {"break #2 of #1 630s..1290s req -", "reclassify #1 600s..1290s on_break"},
       0},
      {"break past the free time",
       {AwayAnswer::Break{false}},
       {"request #2 of #1 extra_break/break_prompt - -..-", "break #3 of #1 630s..1290s req #2",
        "reclassify #1 600s..1290s on_break"},
       0},
      {"not a break",
       {AwayAnswer::NotBreak{" client call "}},
       {"request #2 of #1 meeting/break_prompt 'client call' 630s..1290s"},
       1},
      {"any other answer", {AwayAnswer::Other{}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingIds ids;
    Engine e{Settings{}, OpenWork{}, clock, ids};
    e.start_work(T0, std::nullopt, std::nullopt);
    EngineProbe::ask(e, Away{T0 + 630'000, T0 + 1'290'000});
    EXPECT_EQ(describe(e.answer_question(c.answer)), c.changes);
    EXPECT_EQ(EngineProbe::meetings(e).size(), c.meetings);
    EXPECT_FALSE(e.away_question()) << "the question is cleared in every case";
    EXPECT_TRUE(e.answer_question(c.answer).empty());
  }
}

// Every minute the absence reaches into is relabelled, the one the person
// came back in too, unless the absence ends where that minute begins.
TEST_F(EngineTest, AnsweringABreakRelabelsThePause) {
  const State A = State::Active, I = State::Idle, B = State::OnBreak;
  struct Case {
    const char* name;
    std::int64_t back_ms;
    std::vector<State> want;  // minutes 1 to 5
  } const cases[] = {
      {"back within minute 5", T0 + 5 * MIN + 30'000, {I, B, A, B, B}},
      {"back as minute 5 begins", T0 + 5 * MIN, {I, B, A, B, I}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A session resumed with its last activity in minute 1 and minutes after it.
    OpenWork open;
    open.session = Session{"s", T0, std::nullopt, std::nullopt, T0 + MIN + 10'000};
    int i = 0;
    for (State st : {A, I, I, A, State::Inactive, I}) open.minutes.push_back(minute_at(T0 + MIN * i++, st));
    CountingIds ids;
    Engine e{Settings{}, std::move(open), clock, ids};
    EngineProbe::ask(e, Away{T0 + 2 * MIN + 5'000, c.back_ms});
    e.answer_question(AwayAnswer{AwayAnswer::Break{true}});
    std::vector<State> states;
    for (const auto& [start, seen] : EngineProbe::pauses(e)) states.push_back(seen.state);
    EXPECT_EQ(states, c.want);
    EXPECT_EQ(EngineProbe::pauses(e).begin()->first, T0 + MIN);
  }
}

TEST_F(EngineTest, EndWithAClockThatMovedBack) {
  clock.set_wall_ms(T0 + 30'000);
  engine.start_work(T0 + 30'000, "p", std::nullopt);
  engine.start_meeting(T0 + 3 * MIN, "review");
  EXPECT_EQ(describe(engine.end(T0 - 60 * MIN, EndReason::AutoEnded)),
            (Changes{"minute 0s of #1 active app - input 1 active 1", "request #3 of #1 meeting/logged 'review' 180s..180s",
                     "span #2 of #1 p/- 30s..30s", "session #1 30s..30s auto_ended last 180s"}))
      << "minutes from the session start on are dropped; a meeting starting after the end ends at its start";
}

TEST_F(EngineTest, EndClosesTheBreak) {
  engine.start_work(T0, std::nullopt, std::nullopt);
  engine.take_break(T0 + 2 * MIN, std::nullopt);
  const auto changes = describe(engine.end(T0 + 30 * MIN, EndReason::AutoEnded));
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[2], "break #2 of #1 120s..1800s req -");
  EXPECT_EQ(changes[3], "session #1 0s..1800s auto_ended last 120s");
  EXPECT_FALSE(engine.open_break());
}

TEST_F(EngineTest, ResumesOpenWork) {
  OpenWork open;
  open.last_action = T0 + 9 * MIN + 5'000;
  open.session = Session{"s-1", T0, std::nullopt, std::nullopt, T0 + 9 * MIN};
  open.break_ = Break{"b-1", "s-1", T0 + 9 * MIN, std::nullopt, std::nullopt};
  open.span = ProjectSpan{"span-1", "s-1", "p", "t", T0, std::nullopt};
  open.meetings = {{T0 + MIN, T0 + 2 * MIN}};
  open.unusual = {Unusual{std::nullopt, std::nullopt, "u-old", "s-1", T0 + 3 * MIN, UnusualReason::PointerOnly},
                  Unusual{std::nullopt, std::nullopt, "u-new", "s-1", T0 + 4 * MIN, UnusualReason::MachineInput}};
  CountingIds ids;
  Engine e{Settings{}, std::move(open), clock, ids};
  EXPECT_EQ(e.last_input(), T0 + 9 * MIN + 5'000);
  EXPECT_EQ(EngineProbe::meetings(e).size(), 1u);
  ASSERT_TRUE(e.open_unusual());
  EXPECT_EQ(e.open_unusual()->id, "u-old") << "one watch resumes one period";

  EXPECT_TRUE(e.start_work(T0 + 10 * MIN, std::nullopt, std::nullopt).empty()) << "the session is still open";
  EXPECT_EQ(describe(e.back_to_work(T0 + 10 * MIN)), (Changes{"break b-1 of s-1 540s..600s req -"}));
  EXPECT_EQ(describe(e.end_work(T0 + 20 * MIN)),
            (Changes{"minute 600s of s-1 active app - input 1 active 1",
                     "span span-1 of s-1 p/t 0s..1200s", "unusual u-old pointer_only 180s..1200s",
                     "session s-1 0s..1200s ended last 1200s"}));
}

TEST_F(EngineTest, OpenWorkWithoutASessionResumesNothing) {
  OpenWork open;
  open.break_ = Break{"b-1", "s-0", T0, std::nullopt, std::nullopt};
  open.meetings = {{T0, T0 + MIN}};
  open.unusual = {Unusual{std::nullopt, std::nullopt, "u", "s-0", T0, UnusualReason::ProgramInput}};
  CountingIds ids;
  Engine e{Settings{}, std::move(open), clock, ids};
  EXPECT_FALSE(e.open_break());
  EXPECT_TRUE(EngineProbe::meetings(e).empty());
  EXPECT_FALSE(e.open_unusual());
  EXPECT_EQ(e.last_input(), 0);
  EXPECT_EQ(describe(e.start_work(T0 + MIN, std::nullopt, std::nullopt)), (Changes{"session #1 60s..- - last 60s"}));
  EXPECT_EQ(describe(e.take_break(T0 + 2 * MIN, std::nullopt)), (Changes{"break #2 of #1 120s..- req -"}));
}

// The pauses map keeps the unbroken run of idle or inactive minutes just
// before the minute of the last activity, and everything from it on.
TEST_F(EngineTest, KeepsTheLastPause) {
  struct Case {
    const char* name;
    std::vector<std::optional<State>> minutes;  // from T0, one per minute; none: not recorded
    std::vector<TimeRange> meetings;
    std::int64_t first_kept;  // minute index
  };
  const State A = State::Active, I = State::Idle, N = State::Inactive, B = State::OnBreak, M = State::Meeting;
  const Case cases[] = {
      {"idle and inactive run", {A, A, I, N, I, A, I}, {}, 2},
      {"a break stops the run", {I, B, I, I, A, A}, {}, 2},
      {"a meeting minute stops the run", {I, M, N, I, A}, {}, 2},
      {"a closed meeting over a minute stops the run", {I, I, I, I, A}, {{T0 + 2 * MIN + 59'000, T0 + 2 * MIN + 59'001}}, 3},
      {"a meeting ending at the minute start does not", {I, I, I, I, A}, {{T0 + MIN, T0 + 2 * MIN}}, 2},
      {"a missing minute stops the run", {I, std::nullopt, I, I, A}, {}, 2},
      {"no pause at all", {A, A, A, A, A}, {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWork open;
    const std::int64_t last = T0 + 4 * MIN + 30'000;  // in minute 4
    open.session = Session{"s", T0, std::nullopt, std::nullopt, last};
    open.meetings = c.meetings;
    for (std::size_t i = 0; i < c.minutes.size(); ++i)
      if (c.minutes[i]) open.minutes.push_back(minute_at(T0 + static_cast<std::int64_t>(i) * MIN, *c.minutes[i]));
    Engine e{Settings{}, std::move(open), clock, ids};
    ASSERT_FALSE(EngineProbe::pauses(e).empty());
    EXPECT_EQ(EngineProbe::pauses(e).begin()->first, T0 + c.first_kept * MIN);
    EXPECT_EQ(EngineProbe::pauses(e).rbegin()->first, T0 + static_cast<std::int64_t>(c.minutes.size() - 1) * MIN);
  }
}

}  // namespace
}  // namespace tracker_core
