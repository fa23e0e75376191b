#include "tracker-core/agent_judge.h"

#include <gtest/gtest.h>

#include <limits>

namespace tracker_core {
namespace {

using platform::AgentSignal;
using Ids = std::vector<std::string>;

AgentSignal sign(std::string id, bool progress = false, bool child = false, bool running = true) {
  return {.id = std::move(id), .running = running, .progress = progress, .child = child};
}

constexpr std::int64_t S = 1000;

// Steps of one timeline: the instant, the signals, the agents reported.
struct Step {
  std::int64_t at;
  std::vector<AgentSignal> signals;
  Ids working;
};

void run(const char* label, const std::vector<Step>& steps) {
  AgentJudge judge;
  for (const Step& step : steps) {
    EXPECT_EQ(judge.update(step.at, step.signals), step.working) << label << " at " << step.at;
  }
}

TEST(AgentJudge, StartsWithTwoProgressSignsWithin30s) {
  run("one sign alone", {
                            {0, {sign("a", true)}, {}},
                            {5 * S, {sign("a")}, {}},
                            {10 * S, {sign("a", false, true)}, {}},  // a child does not start a stretch
                        });
  run("second sign too late", {
                                  {0, {sign("a", true)}, {}},
                                  {31 * S, {sign("a", true)}, {}},
                                  {40 * S, {sign("a", true)}, {"a"}},
                              });
  run("exactly 30 s apart", {
                                {0, {sign("a", true)}, {}},
                                {30 * S, {sign("a", true)}, {"a"}},
                            });
}

TEST(AgentJudge, ReportsFor15sKeepsFor90s) {
  AgentJudge judge;
  EXPECT_EQ(judge.update(0, {sign("a", true)}), Ids{});
  EXPECT_EQ(judge.update(5 * S, {sign("a", true)}), Ids{"a"});
  EXPECT_EQ(judge.update(20 * S, {sign("a")}), Ids{"a"});
  EXPECT_EQ(judge.update(20 * S + 1, {sign("a")}), Ids{});
  EXPECT_EQ(judge.update(95 * S, {sign("a")}), Ids{});
  EXPECT_TRUE(judge.stretches().at("a").working);
  // Still a stretch: one more sign reports at once.
  EXPECT_EQ(judge.update(95 * S, {sign("a", true)}), Ids{"a"});
  EXPECT_EQ(judge.update(185 * S, {sign("a")}), Ids{});
  EXPECT_TRUE(judge.stretches().at("a").working);
  // Past 90 s the stretch is reset, and one sign is no longer enough.
  EXPECT_EQ(judge.update(185 * S + 1, {sign("a")}), Ids{});
  EXPECT_EQ(judge.stretches().at("a"), AgentJudge::Stretch{});
  EXPECT_EQ(judge.update(190 * S, {sign("a", true)}), Ids{});
}

TEST(AgentJudge, ChildRenewsWithin20MinOfProgress) {
  AgentJudge judge;
  judge.update(0, {sign("a", true)});
  ASSERT_EQ(judge.update(5 * S, {sign("a", true)}), Ids{"a"});
  // Children every 60 s keep the stretch alive while the last progress is at
  // most 20 minutes old.
  for (std::int64_t t = 65 * S; t <= 1205 * S; t += 60 * S) {
    ASSERT_EQ(judge.update(t, {sign("a", false, true)}), Ids{"a"}) << t;
  }
  // 1205 s: exactly 20 min after the last progress, still renewed above.
  EXPECT_EQ(judge.update(1265 * S, {sign("a", false, true)}), Ids{});
  EXPECT_EQ(judge.update(1295 * S, {sign("a")}), Ids{});
  EXPECT_TRUE(judge.stretches().at("a").working);
  EXPECT_EQ(judge.update(1295 * S + 1, {sign("a", false, true)}), Ids{});
  EXPECT_FALSE(judge.stretches().at("a").working);
}

TEST(AgentJudge, StoppedOrVanishedAgentsAreForgotten) {
  AgentJudge judge;
  judge.update(0, {sign("a", true), sign("b", true)});
  EXPECT_EQ(judge.update(5 * S, {sign("b", true), sign("a", true)}), (Ids{"b", "a"}));

  // Not running: the stretch ends even while its folders change.
  EXPECT_EQ(judge.update(10 * S, {sign("b", true), sign("a", true, false, false)}), Ids{"b"});
  EXPECT_FALSE(judge.stretches().contains("a"));
  EXPECT_EQ(judge.update(12 * S, {sign("b"), sign("a", true)}), Ids{"b"});

  // Missing from the list: forgotten.
  EXPECT_EQ(judge.update(14 * S, {sign("a", true)}), Ids{"a"});
  EXPECT_FALSE(judge.stretches().contains("b"));
  EXPECT_EQ(judge.update(16 * S, {sign("a"), sign("b", true)}), Ids{"a"});
  EXPECT_EQ(judge.update(18 * S, {}), Ids{});
  EXPECT_TRUE(judge.stretches().empty());
}

TEST(AgentJudge, SignsFromTheFutureAndExtremeInstants) {
  AgentJudge judge;
  judge.update(100 * S, {sign("a", true)});
  ASSERT_EQ(judge.update(105 * S, {sign("a", true)}), Ids{"a"});
  // The clock stepped back: the last sign lies ahead, which counts as stale.
  EXPECT_EQ(judge.update(50 * S, {sign("a")}), Ids{});
  EXPECT_EQ(judge.stretches().at("a"), AgentJudge::Stretch{});

  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  AgentJudge far;
  EXPECT_EQ(far.update(lo, {sign("a", true)}), Ids{});
  EXPECT_EQ(far.update(hi, {sign("a", true)}), Ids{});
  EXPECT_EQ(far.update(hi, {sign("a", true)}), Ids{"a"});
  // A progress ahead of now is never older than 20 minutes: the child renews.
  EXPECT_EQ(far.update(lo, {sign("a", false, true)}), Ids{"a"});
}

}  // namespace
}  // namespace tracker_core
