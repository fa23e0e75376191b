#include "tracker-core/minute.h"

#include <gtest/gtest.h>

#include <limits>

#include "tracker-core/json.h"

namespace tracker_core {
namespace {

using minute::minute_end;

constexpr std::int64_t M = 1'700'000'040'000;  // a minute start

Foreground app(std::string name, std::optional<std::string> site = std::nullopt, bool game = false) {
  return Foreground{std::move(name), std::move(site), game};
}


TEST(StateText, RoundTripsAndRejectsOthers) {
  for (State s : {State::Active, State::Meeting, State::Idle, State::Inactive, State::OnBreak})
    EXPECT_EQ(parse_state(to_text(s)), s);
  EXPECT_EQ(to_text(State::OnBreak), "on_break");
  EXPECT_FALSE(parse_state("Active"));
  EXPECT_FALSE(parse_state("on-break"));
  EXPECT_EQ(json::write(json::Out(State::Inactive)), "\"inactive\"");
}

// The state a minute gets from its votes and present seconds.
TEST(TallyRecord, StateTieRules) {
  struct Case {
    const char* name;
    std::map<State, std::uint32_t> votes;
    int present_seconds;
    bool unusual;
    std::optional<State> state;  // none: no record
    bool named;                  // app chosen
  };
  const Case cases[] = {
      {"nothing at all", {}, 0, false, std::nullopt, false},
      {"only present seconds", {}, 2, false, State::Active, true},
      {"idle majority with presence", {{State::Idle, 3}, {State::Active, 2}}, 1, false, State::Active, true},
      {"idle without presence", {{State::Idle, 3}, {State::Active, 2}}, 0, false, State::Idle, false},
      {"idle with an unusual reading", {{State::Idle, 3}}, 0, true, State::Idle, true},
      {"active tie beats meeting", {{State::Active, 2}, {State::Meeting, 2}}, 0, false, State::Idle, false},
      {"meeting tie beats break", {{State::Meeting, 2}, {State::OnBreak, 2}}, 0, false, State::Meeting, true},
      {"break tie beats idle", {{State::OnBreak, 2}, {State::Idle, 2}}, 5, false, State::OnBreak, false},
      {"idle tie beats inactive", {{State::Idle, 2}, {State::Inactive, 2}}, 0, false, State::Idle, false},
      {"inactive majority", {{State::Inactive, 3}, {State::Idle, 2}}, 0, false, State::Inactive, false},
      {"inactive majority with presence", {{State::Inactive, 3}}, 1, false, State::Active, true},
      {"more votes beat rank", {{State::Inactive, 3}, {State::Active, 2}}, 0, false, State::Inactive, false},
      {"meeting with nobody present", {{State::Meeting, 1}}, 0, false, State::Meeting, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tally t;
    t.states = c.votes;
    t.unusual = c.unusual;
    t.vote(app("Editor"), 1);
    t.mark_present(M, M, M + 1000 * c.present_seconds);
    const auto r = t.record(M);
    ASSERT_EQ(r.has_value(), c.state.has_value());
    if (!r) continue;
    EXPECT_EQ(r->state, *c.state);
    EXPECT_EQ(r->app.has_value(), c.named);
    EXPECT_EQ(r->active_seconds, static_cast<std::uint32_t>(c.present_seconds));
  }
}

TEST(TallyRecord, AppTiesGoToTheSmallestProgram) {
  Tally t;
  t.states[State::Active] = 1;
  t.mark_present(M, M, M + 1000);
  t.vote(app("Editor", "b.example", true), 3);
  t.vote(app("Editor", "a.example"), 3);
  t.vote(app("Editor", std::nullopt, true), 3);
  t.vote(app("Zed"), 2);
  t.vote(app("Zed"), 0);  // a zero weight creates nothing
  EXPECT_EQ(t.apps.size(), 4u);
  auto r = t.record(M);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->app, "Editor");
  EXPECT_EQ(r->site, std::nullopt) << "no site sorts before any site";
  EXPECT_TRUE(r->game);

  t.vote(app("Zed"), 2);
  r = t.record(M);
  EXPECT_EQ(r->app, "Zed") << "the heavier program wins over the order";
  EXPECT_FALSE(r->game);
}

TEST(TallyRecord, NamesNeedMoreThanFiveTicks) {
  Tally t;
  t.states[State::Idle] = 12;
  t.agents = {{"zeta", 8}, {"alpha", 8}, {"beta", 5}};
  t.machine = {{"builder", 5}};
  t.waiting = {{"alpha", 9}};
  t.remote = 6;
  auto r = t.record(M);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->agent, "alpha") << "equal counts go to the id that sorts first";
  EXPECT_TRUE(r->agent_remote);
  EXPECT_EQ(r->agent_wait, std::nullopt) << "a working agent hides the wait";
  EXPECT_EQ(r->machine, std::nullopt) << "exactly 5 ticks never names";

  t.agents = {{"beta", 5}};
  t.machine["builder"] = 6;
  t.remote = 5;
  r = t.record(M);
  EXPECT_EQ(r->agent, std::nullopt);
  EXPECT_EQ(r->agent_wait, "alpha");
  EXPECT_EQ(r->machine, "builder");
  EXPECT_FALSE(r->agent_remote);

  // Breaks and meetings carry no agent, wait or machine.
  t.agents = {{"alpha", 9}};
  t.states = {{State::Meeting, 12}};
  r = t.record(M);
  EXPECT_EQ(r->agent, std::nullopt);
  EXPECT_EQ(r->agent_wait, std::nullopt);
  EXPECT_EQ(r->machine, std::nullopt);
  // Active minutes never name an agent wait.
  t.states = {{State::Active, 12}};
  t.agents.clear();
  t.mark_present(M, M, M + 1000);
  r = t.record(M);
  EXPECT_EQ(r->agent_wait, std::nullopt);
  EXPECT_EQ(r->machine, "builder");
}

TEST(TallyRecord, SecondProgram) {
  Tally t;
  t.states[State::Active] = 12;
  t.mark_present(M, M, M + 1000);
  t.vote(app("Browser", "docs.example"), 10);
  t.elsewhere = {{app("Player"), 7}, {app("Player", "a.example"), 7}, {app("Player", std::nullopt, true), 6}};
  auto r = t.record(M);
  EXPECT_EQ(r->also_app, "Player") << "ties go to the smallest program";
  EXPECT_EQ(r->also_site, std::nullopt);
  EXPECT_FALSE(r->also_game);

  // Equal in app and site to the chosen program (game not compared): dropped.
  t.elsewhere = {{app("Browser", "docs.example", true), 8}, {app("Player"), 7}};
  r = t.record(M);
  EXPECT_EQ(r->also_app, std::nullopt);

  t.elsewhere = {{app("Player", "x.example", true), 6}};
  r = t.record(M);
  EXPECT_EQ(r->also_app, "Player");
  EXPECT_EQ(r->also_site, "x.example");
  EXPECT_TRUE(r->also_game);

  t.elsewhere = {{app("Player"), 5}};
  EXPECT_EQ(t.record(M)->also_app, std::nullopt) << "too few ticks";

  // Present without a front program of its own.
  t.apps.clear();
  t.elsewhere = {{app("Player"), 6}};
  r = t.record(M);
  EXPECT_EQ(r->app, std::nullopt);
  EXPECT_EQ(r->also_app, "Player");

  // No names on a break.
  t.states = {{State::OnBreak, 12}};
  EXPECT_EQ(t.record(M)->also_app, std::nullopt);
}

TEST(TallyWorkedSoFar, ByLeadingState) {
  Tally t;
  t.mark_present(M, M + 3000, M + 10'000);
  EXPECT_EQ(t.worked_so_far(M, M + 30'000), 7u);
  t.states[State::Meeting] = 2;
  EXPECT_EQ(t.worked_so_far(M, M + 25'900), 25u);
  EXPECT_EQ(t.worked_so_far(M, M + 90'000), 60u);
  EXPECT_EQ(t.worked_so_far(M, M - 5'000), 0u);
  t.states[State::OnBreak] = 3;
  EXPECT_EQ(t.worked_so_far(M, M + 30'000), 0u);
  t.states[State::Idle] = 4;
  EXPECT_EQ(t.worked_so_far(M, M + 30'000), 7u);
}

TEST(TallyMarks, OnlyInsideTheMinute) {
  Tally t;
  EXPECT_FALSE(t.mark_input(M, M - 1000));
  EXPECT_FALSE(t.mark_input(M, M + 60'000));
  EXPECT_TRUE(t.mark_input(M, M + 59'000));
  EXPECT_FALSE(t.mark_input(M, M + 59'000)) << "already set";
  EXPECT_EQ(t.input_mask, std::uint64_t{1} << 59);
  t.mark_present(M, M - 5000, M + 2000);
  t.mark_present(M, M + 58'000, M + 70'000);
  EXPECT_EQ(t.present_mask, 0b11ULL | (0b11ULL << 58));
}

TickVote vote(State s, const Foreground* fg = nullptr, std::span<const std::int64_t> seconds = {}) {
  TickVote v;
  v.state = s;
  v.foreground = fg;
  v.input_seconds = seconds;
  return v;
}

TEST(MinuteBuilder, VotesWeighFrontProgramsByNewInputSeconds) {
  MinuteBuilder b;
  const Foreground editor = app("Editor");
  const Foreground mail = app("Mail");
  const std::int64_t s1[] = {M + 1000, M + 2000, M + 3000};
  b.add(M + 5000, vote(State::Active, &editor, s1));
  const std::int64_t s2[] = {M + 3000, M + 4000};  // 3000 already counted
  b.add(M + 10'000, vote(State::Active, &mail, s2));
  b.add(M + 15'000, vote(State::Active, &mail));  // no input: weight 1
  b.add(M + 20'000, vote(State::Idle, &mail));    // idle, nothing unusual: no weight
  const Tally& t = b.open().front().second;
  EXPECT_EQ(t.apps.at(editor), 3u);
  EXPECT_EQ(t.apps.at(mail), 2u);
  EXPECT_EQ(t.input_mask, 0b11110ULL);
  EXPECT_EQ(t.states.at(State::Active), 3u);

  TickVote odd = vote(State::Idle, &mail);
  odd.unusual = true;
  b.add(M + 25'000, odd);
  EXPECT_EQ(b.open().front().second.apps.at(mail), 3u);
  EXPECT_TRUE(b.open().front().second.unusual);
}

TEST(MinuteBuilder, InputSecondsReachOlderOpenMinutes) {
  MinuteBuilder b;
  const Foreground editor = app("Editor");
  b.add(M + 50'000, vote(State::Active, &editor));
  // The next tick lands in the following minute but carries seconds of both.
  const std::int64_t s[] = {M + 58'000, M + 61'000, M - 60'000};
  b.add(M + 62'000, vote(State::Active, &editor, s));
  ASSERT_EQ(b.open().size(), 2u);
  EXPECT_EQ(b.open()[0].second.input_mask, std::uint64_t{1} << 58);
  EXPECT_EQ(b.open()[1].second.input_mask, std::uint64_t{1} << 1);
  EXPECT_EQ(b.open()[0].second.states.at(State::Active), 1u) << "the state vote goes to the newest minute only";
  EXPECT_EQ(b.open()[1].second.states.at(State::Active), 1u);
}

TEST(MinuteBuilder, ClosingAndReopening) {
  MinuteBuilder b;
  ASSERT_NE(b.minute(M), nullptr);
  ASSERT_NE(b.minute(M + 120'000), nullptr);
  EXPECT_EQ(b.minute(M + 60'000), nullptr) << "nothing is opened between open minutes";
  b.minute(M)->mark_present(M, M, M + 1000);

  auto closed = b.finish_until(M + 119'999);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].minute_ms, M);
  EXPECT_EQ(b.closed_until(), M + 60'000);
  EXPECT_EQ(b.minute(M), nullptr) << "a closed minute never opens again";

  // The empty minute yields no record but still moves closed-until.
  EXPECT_TRUE(b.finish_until(M + 180'000).empty());
  EXPECT_EQ(b.closed_until(), M + 180'000);
  EXPECT_TRUE(b.open().empty());

  // After finish, a late vote in the last closed minute goes to the next one.
  const Foreground editor = app("Editor");
  b.add(M + 185'000, vote(State::Active, &editor));
  closed = b.finish();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].minute_ms, M + 180'000);
  EXPECT_EQ(b.closed_until(), M + 240'000);
  b.add(M + 200'000, vote(State::Idle, &editor));
  ASSERT_EQ(b.open().size(), 1u);
  EXPECT_EQ(b.open().front().first, M + 240'000);

  b.restart();
  EXPECT_TRUE(b.open().empty());
  EXPECT_EQ(b.closed_until(), std::numeric_limits<std::int64_t>::min());
  EXPECT_NE(b.minute(M), nullptr);
}

TEST(MinuteBuilder, InstantsAtTheEndsOfTime) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  MinuteBuilder b;
  const std::int64_t s[] = {lo, hi};
  b.add(lo, vote(State::Active, nullptr, s));
  b.add(hi, vote(State::Active, nullptr, s));
  ASSERT_EQ(b.open().size(), 2u);
  EXPECT_EQ(b.open().back().second.states.at(State::Active), 1u);
  EXPECT_EQ(b.finish().size(), 2u);
  EXPECT_EQ(b.closed_until(), hi);
  EXPECT_EQ(minute_end(hi), hi);
}

// Open minutes of an answered absence close with the answer's state when
// they close as a pause, whatever votes they get meanwhile; a minute the
// person was present in stays active, and minutes outside the range stay.
TEST(MinuteBuilder, RelabelledOpenMinutesCloseWithTheAnswersState) {
  MinuteBuilder b;
  const Foreground editor = app("Editor", "example.com");
  TickVote idle = vote(State::Idle, &editor);
  idle.unusual = true;  // an idle minute that names its program
  b.add(M, vote(State::Inactive));
  b.add(M + 60'000, idle);
  b.add(M + 120'000, vote(State::Inactive));
  b.add(M + 180'000, vote(State::Inactive));
  b.relabel(M + 60'000, M + 240'000, State::OnBreak);
  b.add(M + 185'000, idle);  // a later vote keeps the label
  b.minute(M + 120'000)->mark_present(M + 120'000, M + 150'000, M + 151'000);
  b.add(M + 245'000, vote(State::Inactive));  // opened after the answer
  const auto closed = b.finish();
  ASSERT_EQ(closed.size(), 5u);
  EXPECT_EQ(closed[0].state, State::Inactive) << "before the range";
  EXPECT_EQ(closed[1].state, State::OnBreak);
  EXPECT_EQ(closed[1].app, std::nullopt);
  EXPECT_EQ(closed[1].site, std::nullopt);
  EXPECT_EQ(closed[2].state, State::Active) << "the person was there";
  EXPECT_EQ(closed[3].state, State::OnBreak);
  EXPECT_EQ(closed[4].state, State::Inactive) << "after the range";
}

// A label also reaches the minutes of its range that open after it, as
// minutes rebuilt after a restart do; a new session forgets it.
TEST(MinuteBuilder, ALabelReachesMinutesOpenedAfterIt) {
  MinuteBuilder b;
  b.relabel(M, M + 90'000, State::OnBreak);
  b.add(M + 30'000, vote(State::Idle));
  auto closed = b.finish_until(M + 60'000);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].state, State::OnBreak) << "opened after the label";
  b.add(M + 65'000, vote(State::Inactive));
  b.add(M + 125'000, vote(State::Inactive));
  closed = b.finish();
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0].state, State::OnBreak) << "the minute the range ends in";
  EXPECT_EQ(closed[1].state, State::Inactive) << "after the range";

  b.restart();
  b.add(M + 5'000, vote(State::Idle));
  closed = b.finish();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].state, State::Idle) << "a new session forgets the labels";
}

TEST(MinuteBuilder, FinishRecordsOldestFirst) {
  MinuteBuilder b;
  for (int i = 0; i < 3; ++i) b.add(M + i * 60'000, vote(State::Inactive));
  const auto closed = b.finish();
  ASSERT_EQ(closed.size(), 3u);
  EXPECT_EQ(closed[0].minute_ms, M);
  EXPECT_EQ(closed[2].minute_ms, M + 120'000);
  EXPECT_EQ(closed[2].state, State::Inactive);
}

}  // namespace
}  // namespace tracker_core
