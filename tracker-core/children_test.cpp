#include "tracker-core/children.h"

#include <gtest/gtest.h>

#include <vector>

namespace tracker_core {
namespace {

constexpr std::int64_t T = 1'700'000'000'000;
using Signs = std::map<std::string, ChildSigns>;
using List = std::vector<Started>;

Started child(std::string agent, std::uint32_t pid, std::int64_t started, std::uint64_t cpu,
              std::int64_t agent_started = T - 3'600'000) {
  return Started{std::move(agent), started, cpu, agent_started, pid};
}

TEST(ChildWatch, ANewChildIsAStartSignOnlyAfterTheAgentsFirstThirtySeconds) {
  const std::int64_t agent = T - 100'000;
  struct Case {
    std::int64_t child_after_agent;
    bool started;
  } cases[] = {{29'999, false}, {30'000, true}, {0, false}};
  for (const auto& c : cases) {
    ChildWatch w;
    EXPECT_EQ(w.update(T, List{}), Signs{}) << "the first update measures nothing";
    const auto s = w.update(T + 5'000, List{child("codex", 7, agent + c.child_after_agent, 0, agent)});
    EXPECT_EQ(s, (Signs{{"codex", {c.started, false}}})) << c.child_after_agent;
  }
}

TEST(ChildWatch, ABusyChildUsesFivePercentOfACore) {
  struct Case {
    std::uint64_t cpu_used;
    std::int64_t child_age;
    bool busy;
  } cases[] = {
      {250, 60'000, true},          // 250 ms over 5 s is 5 %
      {249, 60'000, false},
      {5'000, 1'200'000, true},
      {5'000, 1'200'001, false},    // an old child left running is no sign
  };
  for (const auto& c : cases) {
    ChildWatch w;
    const std::int64_t start = T + 5'000 - c.child_age;
    w.update(T, List{child("claude_code", 42, start, 1'000)});
    const auto s = w.update(T + 5'000, List{child("claude_code", 42, start, 1'000 + c.cpu_used)});
    EXPECT_EQ(s, (Signs{{"claude_code", {false, c.busy}}})) << c.cpu_used << " " << c.child_age;
  }
}

TEST(ChildWatch, NothingIsMeasuredAcrossAGapOrTheSameInstant) {
  ChildWatch w;
  const auto kid = child("aider", 1, T - 1'000, 0);
  w.update(T, List{});
  EXPECT_EQ(w.update(T, List{kid}), Signs{}) << "0 ms since the previous update";
  EXPECT_EQ(w.update(T + 10'001, List{kid}), Signs{}) << "more than 10 s";
  // The child was recorded at those updates, so it is no longer new.
  EXPECT_EQ(w.update(T + 15'001, List{kid}), (Signs{{"aider", {false, false}}}));
}

TEST(ChildWatch, AChildIsKnownByItsProcessIdAndStart) {
  ChildWatch w;
  w.update(T, List{child("codex", 9, T - 60'000, 500)});
  // The same process id with another start is a new child; CPU going down is no work.
  const auto s = w.update(T + 1'000, List{child("codex", 9, T - 60'000, 100), child("codex", 9, T, 0)});
  EXPECT_EQ(s, (Signs{{"codex", {true, false}}}));
}

}  // namespace
}  // namespace tracker_core
