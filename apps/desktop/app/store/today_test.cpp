#include "apps/desktop/app/store/today.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/store/testing/store_fixture.h"
#include "tracker-core/clock.h"
#include "tracker-core/json.h"

namespace quorvane_lib::store {
namespace {

using ::testing::ElementsAre;

constexpr std::int64_t DAY = 1'717'200'000'000;  // 2024-06-01T00:00:00.000Z, the day's start

constexpr std::int64_t at(int h, int m) { return DAY + (h * 60LL + m) * 60'000; }

// One stored minute; every flag off and the seconds left null unless set.
struct M {
  M(int hour, int minute, const char* minute_state = "active") : h(hour), m(minute), state(minute_state) {}

  int h = 10, m = 0;
  const char* state = "active";
  std::optional<std::int64_t> seconds;
  const char* session = "s1";
  bool site = false, agent = false, agent_wait = false, remote = false, machine = false;

  M& secs(std::int64_t s) { seconds = s; return *this; }
  M& in(const char* s) { session = s; return *this; }
  M& with_site() { site = true; return *this; }
  M& with_agent(bool is_remote = false) { agent = true; remote = is_remote; return *this; }
  M& waiting() { agent_wait = true; return *this; }
  M& with_machine() { machine = true; return *this; }

  std::string sql() const {
    auto text = [](bool on, const char* v) { return on ? std::string("'") + v + "'" : std::string("null"); };
    return "insert into minutes (minute_ms, session_id, state, active_seconds, site, agent, agent_wait, "
           "agent_remote, machine) values (" +
           std::to_string(at(h, m)) + ", '" + session + "', '" + state + "', " +
           (seconds ? std::to_string(*seconds) : "null") + ", " + text(site, "github.com") + ", " +
           text(agent, "claude") + ", " + text(agent_wait, "codex") + ", " + (remote ? "1" : "0") + ", " +
           text(machine, "cargo") + ")";
  }
};

M at_minute(int h, int m, const char* state = "active") { return M{h, m, state}; }

// Minutes h:from .. h:to inclusive.
std::vector<M> run(int h, int from, int to, const char* state, std::int64_t seconds = 60) {
  std::vector<M> out;
  for (int m = from; m <= to; ++m) out.push_back(at_minute(h, m, state).secs(seconds));
  return out;
}

std::string span_sql(const char* id, const char* session, const char* project, std::int64_t from,
                     std::optional<std::int64_t> to) {
  return std::string("insert into project_spans (id, session_id, project_id, started_ms, ended_ms) values ('") + id +
         "', '" + session + "', '" + project + "', " + std::to_string(from) + ", " +
         (to ? std::to_string(*to) : "null") + ")";
}

// Added time as the server sends it.
std::string away(std::int64_t from, std::int64_t to, const char* status, const char* project) {
  return std::string(R"({"id":"a","kind":"away","startedAt":")") + tracker_core::iso_utc(from) +
         R"(","endedAt":")" + tracker_core::iso_utc(to) + R"(","status":")" + status + R"(","projectId":)" +
         (project ? std::string("\"") + project + "\"" : "null") + "}";
}

std::string added_break(std::int64_t from, std::int64_t to) {
  return std::string(R"({"id":"b","kind":"break","startedAt":")") + tracker_core::iso_utc(from) +
         R"(","endedAt":")" + tracker_core::iso_utc(to) + R"(","status":"approved"})";
}

class TodayTest : public testing::StoreFixture {
 protected:
  void store_minutes(const std::vector<M>& minutes) {
    exec("begin");
    for (const M& m : minutes) exec(m.sql());
    exec("commit");
  }

  void set_added(const std::vector<std::string>& items) {
    std::string list = "[";
    for (const auto& i : items) list += (list.size() > 1 ? "," : "") + i;
    exec("insert or replace into meta (key, value) values ('addedToday', '" + list + "]')");
  }

  Today today(TodayOptions options = {at(23, 0), 20, false, false}) {
    auto t = store().today(DAY, options);
    EXPECT_TRUE(t) << t.error().text();
    return t ? *t : Today{};
  }
};

std::string json(const Today& t) { return tracker_core::json::write(tracker_core::json::Out(t)); }

TEST_F(TodayTest, AnEmptyDayIsAllZeroAndEmpty) {
  EXPECT_EQ(json(today()),
            R"({"active":0,"meeting":0,"workedSeconds":0,"idle":0,"inactive":0,"onBreak":0,"appMinutes":0,)"
            R"("siteMinutes":0,"stretches":[],"screenshots":0,"agentWork":0,"picked":[],"agents":[],)"
            R"("agentBeside":0,"agentWaited":0,"agentRemote":0,"firstRemoteMs":null,"focus":null,"meetings":0,)"
            R"("tokens":[],"addedWorked":0,"addedBreaks":0,"unreadable":false})");
}

// One day as stored and what its summary must show; each case runs on a
// fresh store.
struct EdgeCase {
  const char* id;    // the test's name
  const char* name;  // what it shows
  std::vector<M> minutes;
  std::vector<std::string> sql;         // further rows
  std::vector<std::string> added;       // the approver's added time
  std::optional<TodayOptions> options;  // none: the usual ones
  std::function<void(const Today&)> check;
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

// One table of cases; kept together so a reader sees every shape of a day side by side.
const std::vector<EdgeCase>& edge_cases() {
  static const std::vector<EdgeCase> cases = {
      {"ActiveSeconds45", "45 active seconds: worked, the rest idle",
       {at_minute(10, 0).secs(45)}, {span_sql("p", "s1", "P", at(9, 0), std::nullopt)}, {}, {},
       [](const Today& t) {
         EXPECT_EQ(t.active, 1u);
         EXPECT_EQ(t.idle, 0u);  // 15 s
         EXPECT_EQ(t.worked_seconds, 45u);
         EXPECT_THAT(t.stretches, ElementsAre(Stretch{at(10, 0), at(10, 1), StretchGroup::Worked, "P"}));
         EXPECT_THAT(t.picked, ElementsAre(Picked{"P", 1}));
       }},
      {"ActiveSeconds20", "20 active seconds: away, yet counted for the project",
       {at_minute(10, 0).secs(20), at_minute(10, 5).secs(20)},
       {span_sql("p", "s1", "P", at(9, 0), at(11, 0))}, {}, {},
       [](const Today& t) {
         EXPECT_THAT(t.stretches, ElementsAre(Stretch{at(10, 0), at(10, 1), StretchGroup::Away, {}},
                                              Stretch{at(10, 5), at(10, 6), StretchGroup::Away, {}}));
         EXPECT_THAT(t.picked, ElementsAre(Picked{"P", 1})) << "40 seconds";
         EXPECT_EQ(t.idle, 1u);  // 80 s
       }},
      {"Seconds29RoundToNone", "29 seconds round to no minute", {at_minute(10, 0).secs(29)}, {}, {}, {},
       [](const Today& t) {
         EXPECT_EQ(t.active, 0u);
         EXPECT_EQ(t.worked_seconds, 29u);
         EXPECT_TRUE(t.picked.empty());
         EXPECT_EQ(t.focus, std::nullopt);
       }},
      {"Seconds30RoundToOne", "30 seconds round to one", {at_minute(10, 0).secs(30)}, {}, {}, {},
       [](const Today& t) {
         EXPECT_EQ(t.active, 1u);
         EXPECT_EQ(t.idle, 1u);
         EXPECT_EQ(t.focus, (Span{at(10, 0), at(10, 1)}));
       }},
      {"SecondsAbove60OrNull", "stored seconds above 60 and null read as a full minute",
       {at_minute(10, 0).secs(75), at_minute(10, 1), at_minute(10, 2, "idle")}, {}, {}, {},
       [](const Today& t) {
         EXPECT_EQ(t.worked_seconds, 120u);
         EXPECT_EQ(t.idle, 1u);
       }},
      {"ConsecutiveMinutesOneStretch", "consecutive worked minutes of a project make one stretch",
       {at_minute(10, 0), at_minute(10, 1), at_minute(10, 3)}, {span_sql("p", "s1", "P", at(9, 0), std::nullopt)},
       {}, {},
       [](const Today& t) {
         EXPECT_THAT(t.stretches, ElementsAre(Stretch{at(10, 0), at(10, 2), StretchGroup::Worked, "P"},
                                              Stretch{at(10, 3), at(10, 4), StretchGroup::Worked, "P"}));
         EXPECT_EQ(t.focus, (Span{at(10, 0), at(10, 2)}));
       }},
      {"ProjectChangeSplitsStretch", "a project change splits a stretch; the last overlapping span of the session wins",
       {at_minute(10, 0), at_minute(10, 1), at_minute(10, 2).in("s2")},
       {span_sql("p", "s1", "P", at(9, 0), at(10, 1) + 30'000), span_sql("q", "s1", "Q", at(10, 1) + 30'000, {}),
        span_sql("r", "s1", "R", at(10, 2), {})},
       {}, {},
       [](const Today& t) {
         EXPECT_THAT(t.stretches, ElementsAre(Stretch{at(10, 0), at(10, 1), StretchGroup::Worked, "P"},
                                              Stretch{at(10, 1), at(10, 2), StretchGroup::Worked, "Q"},
                                              Stretch{at(10, 2), at(10, 3), StretchGroup::Worked, {}}));
       }},
      {"ApprovedAwayMakesMeeting", "an idle minute under approved added time away becomes its project's meeting",
       {at_minute(10, 0, "idle"), at_minute(10, 1).in("s2")}, {}, {away(at(10, 0), at(10, 1), "approved", "P")}, {},
       [](const Today& t) {
         EXPECT_EQ(t.meeting, 1u);
         EXPECT_EQ(t.added_worked, 1u);
         EXPECT_EQ(t.idle, 0u);
         EXPECT_EQ(t.app_minutes, 1u) << "only the active minute";
         EXPECT_THAT(t.stretches, ElementsAre(Stretch{at(10, 0), at(10, 1), StretchGroup::Worked, "P"},
                                              Stretch{at(10, 1), at(10, 2), StretchGroup::Worked, {}}));
         EXPECT_THAT(t.picked, ElementsAre(Picked{"P", 1}, Picked{{}, 1}));
         EXPECT_EQ(t.meetings, 1u);
       }},
      {"PendingDeclinedAndBreakItems", "pending or declined time away changes nothing; a break item turns a pause into a break",
       {at_minute(10, 0, "idle"), at_minute(10, 1, "inactive"), at_minute(10, 2, "idle")}, {},
       {away(at(10, 0), at(10, 1), "waiting", nullptr), away(at(10, 1), at(10, 2), "declined", nullptr),
        added_break(at(10, 1), at(10, 3))},
       {},
       [](const Today& t) {
         EXPECT_EQ(t.idle, 1u);
         EXPECT_EQ(t.on_break, 2u);
         EXPECT_EQ(t.added_breaks, 2u);
         EXPECT_EQ(t.meeting, 0u);
         EXPECT_THAT(t.stretches, ElementsAre(Stretch{at(10, 0), at(10, 1), StretchGroup::Away, {}},
                                              Stretch{at(10, 1), at(10, 3), StretchGroup::Break, {}}));
       }},
      {"ApprovedAwayWithoutRows", "approved time away without rows counts up to, not including, the current minute",
       {at_minute(9, 59).in("s9")}, {"insert into sessions (id, started_ms, last_activity_ms) values ('s9', " +
                                        std::to_string(at(9, 0) + 59'999) + ", 0)"},
       {away(at(10, 0), at(11, 0), "approved", "P")}, TodayOptions{at(10, 5) + 30'000, 20, false, false},
       [](const Today& t) {
         EXPECT_EQ(t.meeting, 5u);
         EXPECT_EQ(t.added_worked, 5u);
         EXPECT_EQ(t.app_minutes, 1u) << "moved meetings give no program time";
         EXPECT_EQ(t.meetings, 1u);
         EXPECT_THAT(t.stretches, ElementsAre(Stretch{at(9, 59), at(10, 0), StretchGroup::Worked, {}},
                                              Stretch{at(10, 0), at(10, 5), StretchGroup::Worked, "P"}));
       }},
      {"UnansweredMeetingAutoApproved", "an own meeting the approver has not answered counts when meetings approve themselves",
       {at_minute(10, 0, "idle"), at_minute(10, 1, "meeting")},
       {"insert into requests (id, session_id, kind, source, started_ms, ended_ms, created_ms) values "
        "('r', 's1', 'meeting', 'logged', " + std::to_string(at(10, 0)) + ", null, 0)"},
       {}, TodayOptions{at(10, 2), 20, false, true},
       [](const Today& t) {
         EXPECT_EQ(t.meeting, 2u);
         EXPECT_EQ(t.added_worked, 0u);
         EXPECT_EQ(t.app_minutes, 1u) << "the recorded meeting minute only";
       }},
      {"EqualPicksOrder", "equal picks: projects in byte order, then no project",
       [] {
         std::vector<M> all;
         for (const char* s : {"s1", "s2", "s3"})
           for (int m = 0; m < 12; ++m) all.push_back(at_minute(s[1] == '1' ? 10 : s[1] == '2' ? 11 : 12, m).in(s));
         return all;
       }(),
       {span_sql("a", "s1", "abc", at(10, 0), {}), span_sql("b", "s2", "ab", at(11, 0), {})}, {}, {},
       [](const Today& t) { EXPECT_THAT(t.picked, ElementsAre(Picked{"ab", 12}, Picked{"abc", 12}, Picked{{}, 12})); }},
      {"EqualFocusRunsKeepTheEarlier", "of two equal focus runs the earlier is kept",
       [] {
         auto a = run(9, 0, 24, "active");
         a.push_back(at_minute(9, 25, "idle"));
         for (auto& m : run(9, 26, 50, "active")) a.push_back(m);
         return a;
       }(),
       {}, {}, {}, [](const Today& t) { EXPECT_EQ(t.focus, (Span{at(9, 0), at(9, 25)})); }},
      {"MeetingRuns", "meetings are runs of consecutive meeting minutes",
       [] {
         auto a = run(9, 0, 29, "meeting");
         for (auto& m : run(9, 31, 40, "meeting")) a.push_back(m);
         return a;
       }(),
       {}, {}, {},
       [](const Today& t) {
         EXPECT_EQ(t.meetings, 2u);
         EXPECT_EQ(t.meeting, 40u);
         EXPECT_EQ(t.app_minutes, 40u);
         EXPECT_EQ(t.worked_seconds, 2400u);
         EXPECT_EQ(t.focus, std::nullopt);
       }},
      {"PauseWithAgentWork", "a pause that begins with agent work counts as work with the agent",
       {at_minute(10, 0, "idle").with_agent(true), at_minute(10, 1, "idle").with_agent(true),
        at_minute(10, 2, "idle").with_agent(false), at_minute(10, 3, "idle")},
       {}, {}, TodayOptions{at(23, 0), 2, false, false},
       [](const Today& t) {
         EXPECT_EQ(t.active, 2u);
         EXPECT_EQ(t.agent_work, 2u);
         EXPECT_EQ(t.agent_remote, 2u);
         EXPECT_EQ(t.first_remote_ms, at(10, 0));
         EXPECT_EQ(t.idle, 2u) << "beyond the limit of 2";
         EXPECT_EQ(t.app_minutes, 0u);
         EXPECT_EQ(t.focus, std::nullopt) << "agent minutes are not the person's own focus";
         EXPECT_THAT(t.agents, ElementsAre(AgentStretch{at(10, 0), at(10, 2), AgentMode::Added, true},
                                           AgentStretch{at(10, 2), at(10, 3), AgentMode::Beside, false}));
         EXPECT_EQ(t.agent_beside, 1u);
       }},
      {"PauseWithMachineWork", "a pause that begins while a program works counts as program time",
       {at_minute(10, 0, "inactive").with_machine(), at_minute(10, 1, "inactive").with_machine()}, {}, {}, {},
       [](const Today& t) {
         EXPECT_EQ(t.active, 2u);
         EXPECT_EQ(t.app_minutes, 2u);
         EXPECT_EQ(t.inactive, 0u);
         EXPECT_EQ(t.agent_work, 0u);
       }},
      {"AgentSecondsFillAGap", "seconds beside the agent fill a short gap in active work",
       {at_minute(10, 0).with_agent(), at_minute(10, 1).secs(40).with_agent(), at_minute(10, 2).with_agent()}, {},
       {}, TodayOptions{at(23, 0), 20, true, false},
       [](const Today& t) {
         EXPECT_EQ(t.worked_seconds, 180u);
         EXPECT_EQ(t.app_minutes, 3u) << "160 s of the person's own";
         EXPECT_EQ(t.agent_work, 0u) << "20 s";
         EXPECT_EQ(t.agent_beside, 3u);
         EXPECT_THAT(t.agents, ElementsAre(AgentStretch{at(10, 0), at(10, 3), AgentMode::Beside, false}));
       }},
      {"AgentWaitAndBreak", "waiting on an agent; no agent stretch for a break minute",
       {at_minute(10, 0, "idle").waiting(), at_minute(10, 1, "on_break").with_agent()}, {}, {}, {},
       [](const Today& t) {
         EXPECT_EQ(t.agent_waited, 1u);
         EXPECT_EQ(t.agent_beside, 0u);
         EXPECT_THAT(t.agents, ElementsAre(AgentStretch{at(10, 0), at(10, 1), AgentMode::Wait, false}));
         EXPECT_EQ(t.on_break, 1u);
       }},
      {"SiteAndProgramTime", "site time and program time", {at_minute(10, 0).with_site(), at_minute(10, 1).secs(40)}, {}, {}, {},
       [](const Today& t) {
         EXPECT_EQ(t.site_minutes, 1u);
         EXPECT_EQ(t.app_minutes, 1u);
       }},
      {"RowsBeforeTheDayAndUnknownStates", "rows before the day and unknown states are left out",
       {at_minute(0, 0, "sleeping"), M{-1, 59, "active"}}, {}, {}, {},
       [](const Today& t) { EXPECT_TRUE(t.stretches.empty()); }},
      {"ScreenshotsAndTokens", "screenshots of the day and tokens per agent",
       {},
       {"insert into screenshots (id, session_id, taken_ms, jpeg) values ('a', 's', " + std::to_string(DAY - 1) +
            ", null), ('b', 's', " + std::to_string(DAY) + ", null), ('c', 's', " + std::to_string(at(9, 0)) +
            ", x'00')",
        "insert into ai_use (session_id, bucket_ms, agent, model, input, output, cache_read, cache_write, "
        "reasoning, cache_write_1h) values "
        "('s', " + std::to_string(DAY) + ", 'kilo_code', 'm', 1, 2, 3, 4, 100, 100), "
        "('s', " + std::to_string(at(1, 0)) + ", 'kilo_code', 'n', 10, 0, 0, 0, 0, 0), "
        "('s', " + std::to_string(DAY) + ", 'zz_tool', 'm', 30, 0, 0, 0, 0, 0), "
        "('s', " + std::to_string(DAY) + ", 'alpha_tool', 'm', 20, 0, 0, 0, 0, 0), "
        "('s', " + std::to_string(DAY) + ", 'idle_one', 'm', 0, 0, 0, 0, 50, 0), "
        "('s', " + std::to_string(DAY - 1) + ", 'old', 'm', 99, 0, 0, 0, 0, 0)"},
       {}, {},
       [](const Today& t) {
         EXPECT_EQ(t.screenshots, 2u);
         EXPECT_THAT(t.tokens,
                     ElementsAre(AgentTokens{"zz_tool", 30}, AgentTokens{"alpha_tool", 20}, AgentTokens{"Kilo Code", 20}))
             << "by the sum, then by the agent id, not the name";
       }},
  };
  return cases;
}

class TodayEdge : public TodayTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(TodayEdge, Case) {
  const EdgeCase& c = GetParam();
  SCOPED_TRACE(c.name);
  store_minutes(c.minutes);
  for (const auto& s : c.sql) exec(s);
  if (!c.added.empty()) set_added(c.added);
  c.check(c.options ? today(*c.options) : today());
}

INSTANTIATE_TEST_SUITE_P(TodayTest, TodayEdge, ::testing::ValuesIn(edge_cases()),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.id); });

TEST_F(TodayTest, ValuesOutOfRangeFailTheWholeSummary) {
  for (const char* bad : {"insert into minutes (minute_ms, session_id, state, active_seconds) values (" "1717203600000, 's', 'active', -1)",
                          "insert into minutes (minute_ms, session_id, state, active_seconds) values (" "1717203600000, 's', 'active', 4294967296)",
                          "insert into minutes (minute_ms, session_id, state, active_seconds) values (" "1717203600000, 's', 'active', 'sixty')"}) {
    SCOPED_TRACE(bad);
    exec("delete from minutes");
    exec(bad);
    EXPECT_FALSE(store().today(DAY, {at(23, 0), 20, false, false}));
  }
  exec("delete from minutes");
  exec("insert into minutes (minute_ms, session_id, state, active_seconds) values (1717203600000, 's', 'active', "
       "4294967295)");
  auto t = store().today(DAY, {at(23, 0), 20, false, false});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->worked_seconds, 60u) << "a large but readable count is a full minute";
}

TEST_F(TodayTest, TheSummaryIsWrittenWithItsKeysInOrder) {
  store_minutes({at_minute(10, 0, "idle").with_agent(true)});
  exec(span_sql("p", "s1", "P", at(9, 0), {}));
  const std::string text = json(today());
  EXPECT_EQ(text,
            R"({"active":1,"meeting":0,"workedSeconds":60,"idle":0,"inactive":0,"onBreak":0,"appMinutes":0,)"
            R"("siteMinutes":0,"stretches":[{"fromMs":1717236000000,"toMs":1717236060000,"group":"worked",)"
            R"("projectId":"P"}],"screenshots":0,"agentWork":1,"picked":[{"projectId":"P","minutes":1}],)"
            R"("agents":[{"fromMs":1717236000000,"toMs":1717236060000,"mode":"added","remote":true}],)"
            R"("agentBeside":0,"agentWaited":0,"agentRemote":1,"firstRemoteMs":1717236000000,"focus":null,)"
            R"("meetings":0,"tokens":[],"addedWorked":0,"addedBreaks":0,"unreadable":false})");
}

}  // namespace
}  // namespace quorvane_lib::store
