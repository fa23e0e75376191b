#include "tracker-core/motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tracker_core {
namespace {

using motion::Judging;
using motion::Move;
using motion::StrokeEnd;

constexpr Judging STRICT = Judging::Strict;
constexpr Judging LENIENT = Judging::Lenient;
constexpr std::int64_t T0 = 1'700'000'000'000'000;  // µs, the start of a whole second
constexpr std::int64_t BIN = 8'000;

std::int64_t ms_of(std::int64_t us) { return us / 1000; }

// Small deterministic jitter, the same on every platform.
struct Jitter {
  std::uint64_t state;
  int next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % 3) - 1;  // -1, 0 or 1
  }
};

// A hand's stroke: the minimum-jerk path (speeding up, then slowing down)
// in 8 ms bins, with a pixel of jitter on the way.
std::vector<Move> hand_stroke(std::int64_t start, int bins, double distance, double angle, std::uint64_t seed) {
  Jitter jitter{seed};
  std::vector<Move> moves;
  double done_x = 0;
  double done_y = 0;
  int sent_x = 0;
  int sent_y = 0;
  for (int k = 1; k <= bins; ++k) {
    const double tau = static_cast<double>(k) / bins;
    const double s = distance * (10 * std::pow(tau, 3) - 15 * std::pow(tau, 4) + 6 * std::pow(tau, 5));
    done_x = s * std::cos(angle);
    done_y = s * std::sin(angle);
    const bool jittered = k > 2 && k < bins - 2;
    const int x = static_cast<int>(std::lround(done_x)) + (jittered ? jitter.next() : 0);
    const int y = static_cast<int>(std::lround(done_y)) + (jittered ? jitter.next() : 0);
    moves.push_back({start + k * BIN, x - sent_x, y - sent_y});
    sent_x = x;
    sent_y = y;
  }
  return moves;
}

// Even speed in a straight line, one move per 8 ms bin.
std::vector<Move> steady_moves(std::int64_t first, std::int64_t until, int dx, int dy) {
  std::vector<Move> moves;
  for (std::int64_t t = first; t < until; t += BIN) moves.push_back({t, dx, dy});
  return moves;
}

std::vector<std::int64_t> seconds_between(std::int64_t from_us, std::int64_t to_us) {
  std::vector<std::int64_t> out;
  for (std::int64_t s = from_us / 1'000'000; s <= to_us / 1'000'000; ++s) out.push_back(s * 1000);
  return out;
}

TEST(MotionHelpers, LeadOf) {
  const auto at = [](std::initializer_list<std::int64_t> times) {
    std::vector<Move> moves;
    for (auto t : times) moves.push_back({t, 1, 0});
    return motion::lead_of(moves);
  };
  EXPECT_EQ(at({}), 8'000);
  EXPECT_EQ(at({T0}), 8'000);
  EXPECT_EQ(at({T0, T0 + 500, T0 + 1000}), 1'000) << "raised to 1 ms";
  EXPECT_EQ(at({T0, T0 + 1'000'000, T0 + 2'000'000}), 250'000) << "capped at 250 ms";
  EXPECT_EQ(at({T0, T0 + 10'000, T0 + 30'000}), 20'000) << "upper median of two gaps";
  EXPECT_EQ(at({T0, T0 + 30'000, T0 + 40'000, T0 + 60'000}), 20'000) << "median of 10, 20, 30 ms";
}

TEST(MotionHelpers, Burstiness) {
  std::vector<std::int64_t> regular;
  for (int i = 0; i < 16; ++i) regular.push_back(T0 + i * 4'000'000);
  EXPECT_NEAR(motion::burstiness(regular), -1.0, 1e-12);

  EXPECT_EQ(motion::burstiness(std::vector<std::int64_t>{}), 0.0);
  EXPECT_EQ(motion::burstiness(std::vector<std::int64_t>{T0}), 0.0);
  // One interval has no spread; the plain formula gives 0/0 here.
  EXPECT_EQ(motion::burstiness(std::vector<std::int64_t>{T0, T0 + 5}), 0.0);
  EXPECT_EQ(motion::burstiness(std::vector<std::int64_t>{T0, T0, T0}), 0.0) << "no time between";

  // Bursts of quick starts separated by long pauses are far from a beat.
  std::vector<std::int64_t> bursts;
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 4; ++i) bursts.push_back(T0 + b * 60'000'000 + i * 300'000);
  }
  EXPECT_GT(motion::burstiness(bursts), 0.3);
}

TEST(MotionHelpers, Speeds) {
  // 8 px every 8 ms: every move sees its neighbours within 12 ms.
  const auto moves = steady_moves(T0, T0 + 5 * BIN, 8, 0);
  for (double s : motion::speeds(moves, BIN, 0)) EXPECT_DOUBLE_EQ(s, 0.001);
  // Widened on both sides together until the path reaches the minimum.
  const auto wide = motion::speeds(moves, BIN, 30);
  EXPECT_DOUBLE_EQ(wide[2], 40.0 / 40'000);
  EXPECT_DOUBLE_EQ(wide[0], 24.0 / 24'000);
}

TEST(MotionHelpers, JudgeStroke) {
  // Slow, fast, slow, 16 ms apart: a tiny hand stroke of three moves.
  const std::vector<Move> three = {{T0, 4, 0}, {T0 + 16'000, 12, 0}, {T0 + 32'000, 4, 0}};
  auto r = motion::judge_stroke(three, StrokeEnd::Moving, LENIENT);
  EXPECT_TRUE(r.enough);
  EXPECT_TRUE(r.human);
  EXPECT_EQ(r.lead, 16'000);
  EXPECT_EQ(r.duration, 48'000);
  EXPECT_FALSE(motion::judge_stroke(three, StrokeEnd::Moving, STRICT).enough) << "four moves are needed when strict";

  const std::vector<Move> short_net = {{T0, 4, 0}, {T0 + 16'000, 7, 0}, {T0 + 32'000, 4, 0}};
  EXPECT_FALSE(motion::judge_stroke(short_net, StrokeEnd::Moving, LENIENT).enough) << "15 px";
  const std::vector<Move> net16 = {{T0, 4, 0}, {T0 + 16'000, 8, 0}, {T0 + 32'000, 4, 0}};
  EXPECT_TRUE(motion::judge_stroke(net16, StrokeEnd::Moving, LENIENT).enough) << "16 px";

  // Even speed has no slow start and end.
  const auto steady = steady_moves(T0, T0 + 40 * BIN, 3, 0);
  EXPECT_TRUE(motion::judge_stroke(steady, StrokeEnd::Moving, STRICT).enough);
  EXPECT_FALSE(motion::judge_stroke(steady, StrokeEnd::Moving, STRICT).human);
  EXPECT_FALSE(motion::judge_stroke(steady, StrokeEnd::Still, STRICT).human);

  const auto hand = hand_stroke(T0, 60, 300, 0.3, 7);
  EXPECT_TRUE(motion::judge_stroke(hand, StrokeEnd::Moving, STRICT).human);
}

TEST(MotionSigns, Verdict) {
  const std::int64_t now = T0;
  const std::int64_t recent = now - motion::SIGN_RECENT_US;
  const std::int64_t old = recent - 1;
  using Instant = std::optional<std::int64_t>;
  const auto signs = [](Instant repeat, Instant beat, Instant even, Instant long_stroke, Instant steady) {
    motion::Signs s;
    s.repeat = repeat, s.beat = beat, s.even = even, s.long_stroke = long_stroke, s.steady = steady;
    return s;
  };
  const Instant none;
  struct Case {
    motion::Signs signs;
    bool machine_like;
    bool expected;
    const char* why;
  } cases[] = {
      {signs(none, none, none, none, recent), true, true, "steady alone"},
      {signs(none, none, none, none, recent), false, false, "nothing machine-like in the call"},
      {signs(none, none, none, none, old), true, false, "steady no longer recent"},
      {signs(now, none, none, none, none), true, false, "one sign"},
      {signs(now, none, now, none, none), true, true, "repeat and even"},
      {signs(none, now, none, now, none), true, true, "beat and a long stroke"},
      {signs(none, none, now, now, none), true, false, "neither repeat nor beat"},
      {signs(now, none, old, none, none), true, false, "the second sign is old"},
      {signs(recent, recent, none, none, none), true, true, "repeat and beat"},
      {signs(now + 5, now, none, none, none), true, true, "signs later than now are recent"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.signs.machine(now, c.machine_like), c.expected) << c.why;
}

motion::Shape line_shape(double dx, double dy, std::int64_t duration) {
  motion::Shape s;
  for (int i = 0; i <= 16; ++i) s.points[i] = {dx * i / 16, dy * i / 16};
  s.duration = duration;
  return s;
}

TEST(MotionJudgeRemember, ShapeRepeats) {
  MotionJudge judge;
  const auto shape = line_shape(200, 50, 400'000);
  EXPECT_FALSE(judge.remember(T0, shape, T0 + 400'000));
  EXPECT_TRUE(judge.remember(T0 + 7'000'000, shape, T0 + 7'400'000));
  EXPECT_FALSE(judge.signs().repeat) << "one match";
  EXPECT_TRUE(judge.remember(T0 + 11'000'000, shape, T0 + 11'400'000));
  EXPECT_EQ(judge.signs().repeat, T0 + 11'400'000) << "two matches";

  const auto repeats = [&](const motion::Shape& other) {
    MotionJudge fresh;
    fresh.remember(T0, shape, T0 + 1);
    return fresh.remember(T0 + 5'000'000, other, T0 + 1);
  };
  auto off = shape;
  off.points[9].y += 2;
  EXPECT_TRUE(repeats(off)) << "2 px off";
  off.points[9].y += 0.01;
  EXPECT_FALSE(repeats(off)) << "more than 2 px off";
  auto slower = shape;
  slower.duration += 16'000;
  EXPECT_TRUE(repeats(slower));
  slower.duration += 1;
  EXPECT_FALSE(repeats(slower));
  EXPECT_FALSE(repeats(line_shape(-90, 300, 400'000)));

  MotionJudge turned;
  turned.remember(T0, shape, T0 + 1);
  EXPECT_TRUE(turned.remember(T0 + 5'000'000, line_shape(-200, -50, 400'000), T0 + 1)) << "backwards or mirrored";
  motion::Shape bent = line_shape(200, 50, 400'000);
  for (int i = 9; i <= 16; ++i) bent.points[i].y += 10 * (i - 8);
  EXPECT_FALSE(turned.remember(T0 + 9'000'000, bent, T0 + 1));
}

TEST(MotionJudgeRemember, BeatOfStarts) {
  const auto run = [](int count, std::int64_t every) {
    MotionJudge judge;
    std::int64_t start = T0;
    for (int i = 0; i < count; ++i, start += every) judge.remember(start, std::nullopt, start + 300'000);
    return judge.signs().beat;
  };
  EXPECT_TRUE(run(16, 4'000'000)) << "16 starts spanning 60 s";
  EXPECT_FALSE(run(15, 5'000'000)) << "15 starts";
  EXPECT_FALSE(run(16, 3'999'999)) << "spanning just under 60 s";
  EXPECT_TRUE(run(24, 3'000'000)) << "the newest 24";
}

// Evenly paced moves: one pixel per 25 ms gives 40 px/s.
std::vector<Move> paced(std::int64_t first, int count) {
  std::vector<Move> moves;
  for (int i = 0; i < count; ++i) moves.push_back({first + i * 25'000, 1, 0});
  return moves;
}

TEST(MotionJudgeEven, SpeedAndLength) {
  {
    MotionJudge judge;
    motion::Stroke stroke;
    judge.even(stroke, paced(T0, 80));  // 2 s in 8 bins at 40 px/s
    EXPECT_EQ(stroke.even_time, 2'000'000);
    stroke.even_time = 123;
    judge.even(stroke, paced(T0, 79));  // 7 bins are too few
    EXPECT_EQ(stroke.even_time, 0);
  }
  {
    MotionJudge judge;
    motion::Stroke stroke;
    auto slower = paced(T0, 80);
    slower[40].dx = 0;  // 39.5 px/s
    judge.even(stroke, slower);
    EXPECT_EQ(stroke.even_time, 0);
  }
  {
    MotionJudge judge;
    motion::Stroke stroke;
    auto uneven = paced(T0, 80);
    for (int i = 0; i < 10; ++i) uneven[i].dx = 3;
    judge.even(stroke, uneven);
    EXPECT_EQ(stroke.even_time, 0);
  }
}

TEST(MotionJudgeEven, SignThresholds) {
  const auto piece = paced(T0, 80);
  const std::int64_t last = piece.back().time_us;
  struct Case {
    std::int64_t before;
    bool even_sign;
    bool steady_sign;
  } cases[] = {
      {1'999'999, false, false},
      {2'000'000, true, false},
      {27'999'999, true, false},
      {28'000'000, true, true},
  };
  for (const auto& c : cases) {
    MotionJudge judge;
    motion::Stroke stroke;
    stroke.even_time = c.before;
    judge.even(stroke, piece);
    EXPECT_EQ(judge.signs().even.has_value(), c.even_sign) << c.before;
    EXPECT_EQ(judge.signs().steady.has_value(), c.steady_sign) << c.before;
    if (c.even_sign) {
      EXPECT_EQ(judge.signs().even, last);
    }
  }
}

TEST(MotionJudge, HandStrokesCountAsHuman) {
  MotionJudge judge;
  std::vector<Move> moves;
  std::int64_t t = T0 + 100'000;
  const double angles[] = {0.2, 2.5, -1.1, 1.4, 3.0};
  const int lengths[] = {60, 45, 75, 50, 40};
  const double distances[] = {320, 150, 480, 90, 210};
  for (int i = 0; i < 5; ++i) {
    auto stroke = hand_stroke(t, lengths[i], distances[i], angles[i], 100 + i);
    moves.insert(moves.end(), stroke.begin(), stroke.end());
    t = stroke.back().time_us + 300'000 + i * 70'000;  // pauses longer than the gap
  }
  const std::int64_t last = moves.back().time_us;
  auto r = judge.judge(moves, ms_of(last) + 2'000, STRICT);
  EXPECT_FALSE(r.machine);
  EXPECT_FALSE(r.machine_like);
  EXPECT_EQ(r.seconds, seconds_between(moves.front().time_us - BIN, last));
  EXPECT_FALSE(judge.stroke());
  EXPECT_EQ(judge.signs(), motion::Signs{});
}

TEST(MotionJudge, OpenStrokeClosesAtTheEndOfALaterTick) {
  const auto stroke = hand_stroke(T0 + 200'000, 60, 300, 0.5, 3);
  const std::int64_t last = stroke.back().time_us;
  ASSERT_EQ(last % 1000, 0);
  for (Judging judging : {STRICT, LENIENT}) {
    const std::int64_t gap = judging == LENIENT ? 250'000 : 100'000;
    MotionJudge judge;
    auto r = judge.judge(stroke, ms_of(last) + 50, judging);
    EXPECT_TRUE(r.seconds.empty());
    ASSERT_TRUE(judge.stroke());
    r = judge.judge({}, ms_of(last + gap + 1'600'000) - 1, judging);
    EXPECT_TRUE(r.seconds.empty()) << "just under gap + 1.6 s";
    r = judge.judge({}, ms_of(last + gap + 1'600'000), judging);
    EXPECT_EQ(r.seconds, seconds_between(stroke.front().time_us - BIN, last)) << "a tick without moves closes it";
    EXPECT_FALSE(judge.stroke());
  }
}

TEST(MotionJudge, JumpClosesTheStrokeAndIsIgnored) {
  const auto stroke = hand_stroke(T0 + 200'000, 60, 300, 0.5, 3);
  const std::int64_t last = stroke.back().time_us;
  const auto with = [&](Move extra) {
    MotionJudge judge;
    auto moves = stroke;
    moves.push_back(extra);
    auto r = judge.judge(moves, ms_of(last) + 20, STRICT);
    return std::pair{r.seconds, judge.stroke().has_value()};
  };
  auto [seconds, open] = with({last + BIN, 601, 800});
  EXPECT_EQ(seconds, seconds_between(stroke.front().time_us - BIN, last));
  EXPECT_FALSE(open);
  std::tie(seconds, open) = with({last + BIN, 600, 800});
  EXPECT_TRUE(seconds.empty()) << "1000 px is still a move";
  EXPECT_TRUE(open);
}

TEST(MotionJudge, ThreeMoveStrokeCountsOnlyWhenLenient) {
  const std::vector<Move> three = {{T0, 4, 0}, {T0 + 16'000, 12, 0}, {T0 + 32'000, 4, 0}};
  for (Judging judging : {LENIENT, STRICT}) {
    MotionJudge judge;
    auto r = judge.judge(three, ms_of(T0) + 3'000, judging);
    EXPECT_EQ(r.seconds.empty(), judging == STRICT) << (judging == LENIENT);
    EXPECT_FALSE(r.machine_like);
  }
}

TEST(MotionJudge, SlowMovesWaitForAStroke) {
  MotionJudge judge;
  judge.judge(std::vector<Move>{{T0, 7, 2}}, ms_of(T0) + 5, STRICT);  // 7.3 px
  EXPECT_EQ(judge.slow_moves().size(), 1u);
  EXPECT_FALSE(judge.stroke());
  judge.judge(std::vector<Move>{{T0 + BIN, 0, 1}}, ms_of(T0) + 10, STRICT);  // 7.6 px over the window
  EXPECT_TRUE(judge.slow_moves().empty());
  ASSERT_TRUE(judge.stroke());
  EXPECT_EQ(judge.stroke()->start, T0) << "the slow move begins the stroke";
  EXPECT_EQ(judge.buffer().size(), 2u);
}

TEST(MotionJudge, StopLetsTheNextStrokeContinueItsStart) {
  const auto stroke = hand_stroke(T0, 30, 100, 0.0, 5);
  const std::int64_t last = stroke.back().time_us;
  for (std::int64_t pause : {99'000, 100'000}) {
    MotionJudge judge;
    judge.judge(stroke, ms_of(last), STRICT);
    judge.stop(ms_of(last) + 1);
    EXPECT_FALSE(judge.stroke());
    judge.judge(std::vector<Move>{{last + pause, 0, 0}}, ms_of(last + pause), STRICT);
    ASSERT_TRUE(judge.stroke());
    EXPECT_EQ(judge.stroke()->lead_start, pause < 100'000 ? stroke.front().time_us : last + pause) << pause;
  }
}

TEST(MotionJudge, WiggleMarksTheCallMachineLike) {
  // Sub-movements of a long stroke, each speeding up and slowing down to a
  // crawl; in one of them the pointer shakes back and forth.
  const auto build = [](bool wiggle) {
    std::vector<Move> moves;
    std::int64_t t = T0;
    for (int sub = 0; sub < 8; ++sub) {
      for (int k = 0; k < 40; ++k) {
        const double bell = std::sin(std::numbers::pi * (k + 0.5) / 40);
        int dx = 1 + static_cast<int>(std::lround(14 * bell * bell));
        int dy = sub % 2 == 0 ? 1 : -1;
        if (wiggle && sub == 3 && k >= 5 && k < 35) dx = k % 2 == 0 ? 12 : -10;
        moves.push_back({t, dx, dy});
        t += BIN;
      }
    }
    return moves;
  };
  for (Judging judging : {LENIENT, STRICT}) {
    const bool lenient = judging == LENIENT;
    MotionJudge plain;
    const auto calm = build(false);
    auto r = plain.judge(calm, ms_of(calm.back().time_us) + 10, judging);
    EXPECT_FALSE(r.machine_like) << lenient;
    if (lenient) {
      EXPECT_FALSE(r.seconds.empty()) << "lenient calls report the seconds of each piece";
    }

    MotionJudge shaken;
    const auto shaky = build(true);
    r = shaken.judge(shaky, ms_of(shaky.back().time_us) + 10, judging);
    EXPECT_TRUE(r.machine_like) << lenient;
    EXPECT_FALSE(r.machine) << "no sign yet";
  }
}

TEST(MotionJudge, EvenStrokeRaisesEvenThenSteadyThenMachine) {
  MotionJudge judge;
  const std::int64_t tick = 5'000'000;
  std::optional<std::int64_t> first_machine;
  bool machine_like_after_steady = false;
  for (int k = 0; k < 20; ++k) {
    const std::int64_t from = T0 + k * tick;
    const auto moves = steady_moves(from, from + tick, 2, 1);
    const auto r = judge.judge(moves, ms_of(from + tick), STRICT);
    const auto& signs = judge.signs();
    EXPECT_TRUE(r.seconds.empty()) << k;
    if (k == 0) {
      EXPECT_TRUE(signs.even) << "over 4 s of even speed";
      EXPECT_FALSE(signs.steady);
    }
    if (signs.even && !signs.steady) {
      EXPECT_FALSE(r.machine) << "the even sign alone is no verdict, tick " << k;
    }
    if (signs.steady) {
      EXPECT_GT(*signs.steady, T0 + 29'999'999);
      machine_like_after_steady = machine_like_after_steady || r.machine_like;
      EXPECT_EQ(r.machine, r.machine_like) << k;
      if (r.machine && !first_machine) first_machine = k;
    } else {
      EXPECT_FALSE(r.machine) << k;
    }
    if (k < 11) {
      EXPECT_FALSE(signs.long_stroke) << k;
    }
  }
  EXPECT_TRUE(machine_like_after_steady);
  ASSERT_TRUE(first_machine);
  EXPECT_GE(*first_machine, 5) << "the steady sign comes after about 30 s";
  EXPECT_LE(*first_machine, 7);
  EXPECT_TRUE(judge.signs().long_stroke) << "one stroke for more than a minute";

  const auto r = judge.stop(ms_of(T0 + 20 * tick));
  EXPECT_FALSE(judge.stroke());
  EXPECT_TRUE(r.seconds.empty());
}

TEST(MotionJudge, IdenticalStrokesRepeatAndABeatMakesAMachine) {
  const auto base = hand_stroke(0, 50, 260, 0.7, 11);
  const auto shifted = [&](std::int64_t start) {
    auto moves = base;
    for (auto& m : moves) m.time_us += start;
    return moves;
  };
  MotionJudge judge;
  std::int64_t start = T0;
  // Starts at uneven times: the shape repeats, the beat does not.
  const std::int64_t pauses[] = {3'100'000, 4'700'000, 2'900'000, 6'200'000, 3'800'000,
                                 5'300'000, 2'500'000, 4'100'000, 3'300'000};
  for (int i = 0; i < 10; ++i) {
    const auto moves = shifted(start);
    const auto r = judge.judge(moves, ms_of(moves.back().time_us) + 2'000, STRICT);
    if (i == 0) EXPECT_FALSE(r.seconds.empty()) << "the first is a hand's";
    else EXPECT_TRUE(r.seconds.empty()) << "a repeated shape does not count, stroke " << i;
    EXPECT_EQ(r.machine_like, i > 0) << i;
    EXPECT_EQ(judge.signs().repeat.has_value(), i >= 2) << i;
    EXPECT_FALSE(r.machine) << "a single sign is no verdict, stroke " << i;
    if (i < 9) start += pauses[i];
  }

  // The same strokes at a regular beat for over a minute add the beat sign
  // once the remembered starts are regular.
  bool machine = false;
  for (int i = 0; i < 24; ++i) {
    start += 4'000'000;
    const auto moves = shifted(start);
    machine = judge.judge(moves, ms_of(moves.back().time_us) + 2'000, STRICT).machine;
  }
  EXPECT_TRUE(judge.signs().beat);
  EXPECT_TRUE(machine);
}

TEST(MotionJudge, UniformSubMovementsSetTheRepeatSign) {
  // One endless stroke made of the same sub-movement again and again.
  std::vector<Move> moves;
  std::int64_t t = T0;
  for (int sub = 0; sub < 30; ++sub) {
    for (int k = 0; k < 30; ++k) {
      const double bell = std::sin(std::numbers::pi * (k + 0.5) / 30);
      moves.push_back({t, 1 + static_cast<int>(std::lround(12 * bell * bell)), 0});
      t += BIN;
    }
  }
  MotionJudge judge;
  const auto r = judge.judge(moves, ms_of(t), LENIENT);
  EXPECT_TRUE(judge.signs().repeat);
  ASSERT_TRUE(judge.stroke());
  EXPECT_TRUE(judge.stroke()->uniform);
  EXPECT_TRUE(r.machine_like);
  EXPECT_FALSE(r.seconds.empty()) << "sub-movements before the pattern showed counted";
  EXPECT_LT(r.seconds.back(), ms_of(t) - 1000) << "none after it";
}

TEST(MotionJudge, MovesInAnyOrderAndExtremeTimes) {
  auto stroke = hand_stroke(T0, 60, 300, 0.5, 3);
  auto reversed = stroke;
  std::reverse(reversed.begin(), reversed.end());
  MotionJudge a;
  MotionJudge b;
  const std::int64_t now = ms_of(stroke.back().time_us) + 2'000;
  EXPECT_EQ(a.judge(stroke, now, STRICT).seconds, b.judge(reversed, now, STRICT).seconds);

  // Nonsense times must not overflow or allocate without bound.
  MotionJudge c;
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  std::vector<Move> odd = {{small, 5, 5}, {small + 1, 9, 9}, {0, 9, 9}, {big - 1, 9, 9}, {big, 9, 9}, {big, 0, 0}};
  c.judge(odd, std::numeric_limits<std::int64_t>::max(), STRICT);
  c.judge(odd, std::numeric_limits<std::int64_t>::min(), LENIENT);
  c.stop(0);
  SUCCEED();
}

}  // namespace
}  // namespace tracker_core
