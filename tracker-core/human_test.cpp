#include "tracker-core/human.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tracker_core {
namespace {

using Seconds = std::vector<std::int64_t>;
constexpr std::int64_t L = 1'700'000'000'000;  // the last real input

TEST(JudgedCounted, PointerAndSingleKeysStopCountingFifteenMinutesAfterTheLastRealInput) {
  Judged j;
  j.seconds = {L + 900'000, L + 900'001, L + 950'000};
  j.single = {L + 900'000, L + 900'001, L + 950'000};
  j.pointer = {L + 899'000, L + 900'000, L + 901'000, L + 902'000};
  std::int64_t last_input = L;
  const auto c = j.counted(last_input);
  EXPECT_EQ(c.seconds, (Seconds{L + 899'000, L + 900'000}));
  EXPECT_EQ(c.first_uncounted_single, L + 900'001);
  EXPECT_EQ(c.first_uncounted_pointer, L + 901'000);
  EXPECT_EQ(last_input, L) << "neither kind advances the last real input";
}

TEST(JudgedCounted, RealInputInTheSameTickRenewsTheAllowance) {
  Judged j;
  j.seconds = {L + 1'000'000, L + 2'000'000, L + 2'500'000};
  j.single = {L + 2'500'000};
  j.pointer = {L + 950'000, L + 1'000'000, L + 1'900'000, L + 2'000'000 + 900'001};
  std::int64_t last_input = L;
  const auto c = j.counted(last_input);
  // The pointer second that shares an instant with real input comes after it.
  EXPECT_EQ(c.seconds, (Seconds{L + 1'000'000, L + 1'900'000, L + 2'000'000, L + 2'500'000}));
  EXPECT_EQ(c.first_uncounted_pointer, L + 950'000);
  EXPECT_EQ(c.first_uncounted_single, std::nullopt);
  EXPECT_EQ(last_input, L + 2'000'000);
}

TEST(JudgedCounted, LastInputNeverMovesBack) {
  Judged j;
  j.seconds = {L - 5'000};
  std::int64_t last_input = L;
  EXPECT_EQ(j.counted(last_input).seconds, (Seconds{L - 5'000}));
  EXPECT_EQ(last_input, L);
}

}  // namespace
}  // namespace tracker_core

namespace tracker_core {
namespace {

constexpr std::int64_t T = 1'700'000'000'000;
// The person's own input with the unusual-activity checks on.
constexpr HumanJudge::Conditions CHECKED{.checks = true};

TEST(HumanJudgeBeat, SixteenAccompaniedClicksOnAnExactBeatSpanningAMinute) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> gaps;  // between clicks
    std::int64_t pointer_before;     // pointer motion this long before each click
    int beat_at;                     // the click whose tick trips the beat, or -1
  } cases[] = {
      {"4 s apart: 60 s from the first to the sixteenth", std::vector<std::int64_t>(20, 4'000), 1'000, 15},
      {"3 s apart: sixteen span only 45 s", std::vector<std::int64_t>(30, 3'000), 1'000, -1},
      {"pointer motion in the same second does not accompany", std::vector<std::int64_t>(20, 4'000), 0, -1},
      {"pointer motion 2 s before still accompanies", std::vector<std::int64_t>(20, 4'000), 2'000, 15},
      {"pointer motion 2.001 s before does not", std::vector<std::int64_t>(20, 4'000), 2'001, -1},
      {"irregular gaps",
       {4'000, 7'000, 3'000, 5'000, 4'000, 9'000, 3'500, 4'000, 6'000, 3'000, 4'500, 8'000, 3'000, 5'000, 4'000, 6'000,
        3'000, 7'000},
       1'000,
       -1},
  };
  for (const auto& c : cases) {
    HumanJudge j;
    std::int64_t click = T;
    int tripped = -1;
    for (std::size_t i = 0; i <= c.gaps.size(); ++i) {
      std::vector<std::int64_t> input{click};
      const std::vector<std::int64_t> pointer{click - c.pointer_before};
      if (j.beat(input, pointer, click + 500)) {
        EXPECT_TRUE(input.empty()) << c.name << ": the accompanied click is dropped";
        if (tripped < 0) tripped = static_cast<int>(i);
      } else {
        EXPECT_EQ(input, std::vector<std::int64_t>{click}) << c.name;
      }
      if (i < c.gaps.size()) click += c.gaps[i];
    }
    EXPECT_EQ(tripped, c.beat_at) << c.name;
  }
}

// A hand's stroke: it speeds up and slows down (minimum jerk), in 8 ms bins
// from `from` ms for `ms` ms; each stroke gets its own direction and length
// so that no two have the same shape.
std::vector<platform::Move> hand_stroke(std::int64_t from, std::int64_t ms, int variant) {
  std::vector<platform::Move> moves;
  const int bins = static_cast<int>(ms / 8);
  const double distance = 150 + 17 * variant, angle = 0.7 * variant;
  double sent = 0;
  for (int k = 1; k <= bins; ++k) {
    const double tau = static_cast<double>(k) / bins;
    const double at = distance * (10 * std::pow(tau, 3) - 15 * std::pow(tau, 4) + 6 * std::pow(tau, 5));
    const double step = at - sent;
    sent = at;
    moves.push_back({(from + 8 * k) * 1'000, static_cast<std::int32_t>(std::lround(step * std::cos(angle))),
                     static_cast<std::int32_t>(std::lround(step * std::sin(angle)))});
  }
  return moves;
}

TEST(HumanJudge, ClicksOnABeatWithAHandOnThePointerAreMachineMade) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> gaps;
    int beat_at;
  } cases[] = {
      {"exactly 4 s apart", std::vector<std::int64_t>(17, 4'000), 15},
      {"irregular gaps",
       {4'000, 7'000, 3'000, 5'000, 4'000, 9'000, 3'000, 4'000, 6'000, 3'000, 5'000, 8'000, 3'000, 5'000, 4'000, 6'000,
        3'000},
       -1},
  };
  for (const auto& c : cases) {
    HumanJudge j;
    std::int64_t click = T;
    int first_beat = -1;
    for (std::size_t i = 0; i <= c.gaps.size(); ++i) {
      platform::InputDetail d;
      d.person.seconds = {click};
      d.person.moves = hand_stroke(click - 900, 480, static_cast<int>(i));
      const Judged out = j.judge(d, CHECKED, click + 3'000);
      ASSERT_EQ(out.pointer, std::vector<std::int64_t>{click - 1'000}) << c.name << " " << i << ": a hand's motion";
      if (out.machine) {
        EXPECT_TRUE(out.seconds.empty()) << c.name << " " << i;
        if (first_beat < 0) first_beat = static_cast<int>(i);
      } else {
        EXPECT_EQ(out.seconds, std::vector<std::int64_t>{click}) << c.name << " " << i;
      }
      if (i < c.gaps.size()) click += c.gaps[i];
    }
    EXPECT_EQ(first_beat, c.beat_at) << c.name;
  }
}

struct Tick {
  std::vector<std::int64_t> plain;  // clicks, scrolls (offsets from T)
  std::vector<std::int64_t> keys;   // key seconds (offsets from T)
};

platform::InputDetail detail_of(const Tick& t) {
  platform::InputDetail d;
  for (auto s : t.plain) d.person.seconds.push_back(T + s);
  for (auto k : t.keys) {
    d.person.seconds.push_back(T + k);
    d.person.key_seconds.push_back(T + k);
  }
  std::ranges::sort(d.person.seconds);
  return d;
}

TEST(HumanJudgeSingleKeys, Table) {
  struct Case {
    const char* name;
    std::vector<Tick> ticks;
    std::vector<std::int64_t> single;  // of the last tick, offsets from T
  } cases[] = {
      {"a key 31 s after the last click", {{{0}, {}}, {{}, {31'000}}}, {31'000}},
      {"a key 30 s after the last click", {{{0}, {}}, {{}, {30'000}}}, {}},
      {"a click 30 s before the key in the same tick", {{{0}, {30'000}}}, {}},
      {"a click 30 s after the key in the same tick", {{{30'000}, {0}}}, {}},
      {"a click 30.001 s after the key in the same tick", {{{30'001}, {0}}}, {0}},
      {"no click ever", {{{}, {5'000}}}, {5'000}},
      {"three key seconds in a row are typing", {{{}, {0, 1'000, 2'000}}}, {}},
      {"two in a row and a gap", {{{}, {0, 1'000, 3'000}}}, {0, 1'000, 3'000}},
      {"a run split by the tick's edge", {{{}, {0, 1'000}}, {{}, {2'000, 10'000}}}, {10'000}},
      {"a run split by the tick's edge, the other way", {{{}, {1'000}}, {{}, {2'000, 3'000}}}, {}},
      {"keys more than 2 999 ms before the newest are dropped", {{{}, {0, 1'000, 4'000}}, {{}, {2'000}}}, {2'000}},
      {"the window keeps the newest 3 s", {{{}, {0, 2'000, 3'000}}, {{}, {1'000 + 3'000}}}, {}},
  };
  for (const auto& c : cases) {
    HumanJudge j;
    Judged last;
    std::int64_t now = T + 40'000;
    for (const Tick& t : c.ticks) last = j.judge(detail_of(t), CHECKED, now += 5'000);
    std::vector<std::int64_t> want;
    for (auto s : c.single) want.push_back(T + s);
    EXPECT_EQ(last.single, want) << c.name;
  }
}

TEST(HumanJudge, WithChecksOffProgramInputCountsAndNothingIsSingle) {
  platform::InputDetail d;
  d.person.seconds = {T, T + 60'000};
  d.person.key_seconds = {T + 60'000};
  d.program.seconds = {T + 1'000};
  d.program.key_downs = 3;
  d.program.key_ups = 3;

  HumanJudge strict;
  const Judged s = strict.judge(d, CHECKED, T + 61'000);
  EXPECT_EQ(s.seconds, (std::vector<std::int64_t>{T, T + 60'000}));
  EXPECT_EQ(s.single, std::vector<std::int64_t>{T + 60'000});
  EXPECT_TRUE(s.program_input);

  for (auto [assisted, checks] : {std::pair{false, false}, std::pair{true, true}}) {
    HumanJudge lenient;
    const Judged l = lenient.judge(d, {.assisted = assisted, .checks = checks}, T + 61'000);
    EXPECT_EQ(l.seconds, (std::vector<std::int64_t>{T, T + 1'000, T + 60'000})) << assisted;
    EXPECT_FALSE(l.program_input) << assisted;
    EXPECT_EQ(l.single, checks ? std::vector<std::int64_t>{T + 60'000} : std::vector<std::int64_t>{}) << assisted;
  }

  HumanJudge accessible;
  EXPECT_TRUE(accessible.judge(d, {.accessibility_tool = true, .checks = true}, T + 61'000).single.empty());
}

TEST(HumanJudge, UnseenInputCountsAndUnseenKeysAreKeys) {
  platform::InputDetail d;
  d.unseen_seconds = {T + 2'000, T};
  d.unseen_key_seconds = {T + 2'000};
  HumanJudge j;
  const Judged out = j.judge(d, CHECKED, T + 5'000);
  EXPECT_EQ(out.seconds, (std::vector<std::int64_t>{T, T + 2'000}));
  EXPECT_TRUE(out.single.empty()) << "the unseen second at T is plain input near the key";
}

}  // namespace
}  // namespace tracker_core
