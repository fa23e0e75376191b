#include "tracker-core/agents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tracker_core {
namespace {

using agents::SecondsCredit;

constexpr std::int64_t DAY = 1'699'920'000'000;
constexpr std::int64_t MIN = 60'000;

// A day of minutes written as one letter each, one minute apart:
//   a idle agent minute      i idle minute        n inactive agent minute
//   m idle machine minute    b idle agent + machine
//   A active agent minute    x active minute      B on break
//   M idle minute inside a meeting                 | skips one minute
std::vector<PauseMinute> day(std::string_view letters, std::uint32_t seconds = 0) {
  std::vector<PauseMinute> out;
  std::int64_t t = DAY;
  for (char c : letters) {
    if (c == '|') {
      t += MIN;
      continue;
    }
    PauseMinute m;
    m.minute_ms = t;
    m.state = State::Idle;
    switch (c) {
      case 'a': m.agent = true; break;
      case 'n': m.agent = true, m.state = State::Inactive; break;
      case 'm': m.machine = true; break;
      case 'b': m.agent = m.machine = true; break;
      case 'A': m.agent = true, m.state = State::Active, m.seconds = seconds; break;
      case 'x': m.state = State::Active, m.seconds = 60; break;
      case 'B': m.state = State::OnBreak; break;
      case 'M': m.meeting = true, m.agent = true; break;
      default: break;
    }
    out.push_back(m);
    t += MIN;
  }
  return out;
}

// One letter per verdict: . none, C counted, N not counted, digits as "+n".
std::string show(const std::vector<AgentTime>& times) {
  std::string s;
  for (const AgentTime& t : times) {
    switch (t.kind) {
      case AgentTime::Kind::None: s += '.'; break;
      case AgentTime::Kind::Counted: s += 'C'; break;
      case AgentTime::Kind::NotCounted: s += 'N'; break;
      case AgentTime::Kind::Seconds: s += "+" + std::to_string(t.seconds); break;
    }
  }
  return s;
}

std::string show(const std::vector<bool>& flags) {
  std::string s;
  for (bool f : flags) s += f ? 'Y' : '.';
  return s;
}

std::string rep(char c, std::size_t n) { return std::string(n, c); }

TEST(AgentTime, PauseRuns) {
  struct Case {
    const char* name;
    std::string minutes;
    std::uint32_t limit;
    std::string want;
    std::uint32_t budget = 120;
  };
  const Case cases[] = {
      {"limit per run", rep('a', 30), 20, rep('C', 20) + rep('N', 10)},
      {"limit 0 counts nothing", rep('a', 5), 0, "NNNNN"},
      {"interrupted agent work", "xaaiax", 20, ".CC.N."},
      {"a run that does not begin with agent work", "xiaaa", 20, "....."},
      {"idle and inactive make one run", "anana", 3, "CCCNN"},
      {"a skipped minute starts a new run", "aaa|aaa", 2, "CCNCCN"},
      {"an active minute starts a new run", "aaxaa", 2, "CC.CC"},
      {"a meeting minute ends the run", "aaMaa", 20, "CC.CC"},
      {"a break minute ends the run", "aaBiaa", 20, "CC...."},
      {"the daily budget", rep('a', 5) + "x" + rep('a', 5), 20, "CCCCC.CCCNN", 8},
  };
  for (const Case& c : cases) {
    const auto minutes = day(c.minutes);
    EXPECT_EQ(show(agents::agent_time_with_seconds(minutes, c.limit, c.budget, SecondsCredit::Off)), c.want) << c.name;
  }

  // Over a whole day the budget of 120 minutes holds across many runs.
  std::string many;
  for (int i = 0; i < 10; ++i) many += rep('a', 20) + "x";
  const auto times = agents::agent_time_with_seconds(day(many), 20, 120, SecondsCredit::Off);
  EXPECT_EQ(std::ranges::count(times, AgentTime::counted()), 120);
  EXPECT_EQ(std::ranges::count(times, AgentTime::not_counted()), 80);
}

TEST(AgentTime, SecondsCredit) {
  struct Case {
    const char* name;
    std::string minutes;
    SecondsCredit credit;
    std::uint32_t limit;
    std::uint32_t budget;
    std::string want;
  };
  constexpr SecondsCredit ON = SecondsCredit::On;
  constexpr SecondsCredit OFF = SecondsCredit::Off;
  const Case cases[] = {
      {"a gap in active agent work", "xAx", ON, 20, 120, ".+20."},
      {"switched off", "xAx", OFF, 20, 120, "..."},
      {"limit 0", "xAx", ON, 0, 120, "..."},
      {"first and last element never", "AAA", ON, 20, 120, ".+20."},
      {"neighbour on break", "BAx", ON, 20, 120, "..."},
      {"neighbour not contiguous", "x|Ax", ON, 20, 120, "..."},
      {"idle neighbours are fine", "iAi", ON, 20, 120, ".+20."},
      {"budget shared with counted pauses", "aaxAx", ON, 20, 2, "CC..."},
  };
  for (const Case& c : cases) {
    const auto minutes = day(c.minutes, 40);
    EXPECT_EQ(show(agents::agent_time_with_seconds(minutes, c.limit, c.budget, c.credit)), c.want) << c.name;
  }

  // Different projects on either side: no credit.
  auto minutes = day("xAx", 40);
  minutes[2].project = 1;
  EXPECT_EQ(show(agents::agent_time_with_seconds(minutes, 20, 120, SecondsCredit::On)), "...");
  minutes = day("xAx", 40);
  minutes[1].meeting = true;
  EXPECT_EQ(show(agents::agent_time_with_seconds(minutes, 20, 120, SecondsCredit::On)), "...");

  // A full minute gets nothing; an empty one gets the whole minute.
  EXPECT_EQ(show(agents::agent_time_with_seconds(day("xAx", 60), 20, 120, SecondsCredit::On)), "...");
  EXPECT_EQ(show(agents::agent_time_with_seconds(day("xAx", 0), 20, 120, SecondsCredit::On)), ".+60.");

  // 10 seconds of budget left: the credit is 10, and then the budget is gone.
  minutes = day(rep('a', 119) + "xAxAx", 40);
  minutes[120].seconds = 10;
  const auto times = agents::agent_time_with_seconds(minutes, 120, 120, SecondsCredit::On);
  EXPECT_EQ(show(times), rep('C', 119) + ".+50.+10.") << "7200 s less 7140 s counted, less 50 s credited";
}

TEST(MachineTime, RunsLimitAndSeparateBudget) {
  struct Case {
    const char* name;
    std::string minutes;
    std::uint32_t limit;
    std::uint32_t budget;
    std::string want;
  };
  const Case cases[] = {
      {"limit per run", "mmmm", 3, 120, "YYY."},
      {"stops at the first other minute", "mmimm", 20, 120, "YY..."},
      {"a run must begin with a busy program", "immm", 20, 120, "...."},
      {"an agent minute counted is not machine work but uses the limit", "bbmm", 3, 120, "..Y."},
      {"budget", "mmm|mmm", 20, 4, "YYY|Y.."},
  };
  for (const Case& c : cases) {
    std::string letters = c.minutes;
    std::erase(letters, '|');
    const auto minutes = day(c.minutes);
    const auto times = agents::agent_time_with_seconds(minutes, c.limit, c.budget, SecondsCredit::Off);
    std::string want = c.want;
    std::erase(want, '|');
    EXPECT_EQ(show(agents::machine_time(minutes, times, c.limit, c.budget)), want) << c.name;
  }

  // The agent budget being spent leaves the machine budget untouched.
  const auto minutes = day(rep('a', 5) + "x" + rep('m', 5));
  const auto times = agents::agent_time_with_seconds(minutes, 20, 5, SecondsCredit::Off);
  EXPECT_EQ(show(times), "CCCCC......");
  EXPECT_EQ(show(agents::machine_time(minutes, times, 20, 5)), "......YYYYY");

  // An agent minute beyond the agent budget may still count as machine work.
  const auto both = day("bbb");
  const auto both_times = agents::agent_time_with_seconds(both, 20, 1, SecondsCredit::Off);
  EXPECT_EQ(show(both_times), "CNN");
  EXPECT_EQ(show(agents::machine_time(both, both_times, 20, 120)), ".YY");
}

}  // namespace
}  // namespace tracker_core
