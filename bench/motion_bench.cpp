// Judging one 5 s tick of pointer motion: about 600 moves in 8 ms bins.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tracker-core/motion.h"

namespace {

using tracker_core::MotionJudge;
using tracker_core::motion::Move;

constexpr std::int64_t kT0 = 1'700'000'000'000'000;
constexpr std::int64_t kBin = 8'000;
constexpr std::int64_t kTick = 5'000'000;
constexpr int kTicks = 120;  // ten minutes, then the same motion again later

struct Random {
  std::uint64_t state = 42;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
  }
};

// A hand at work: sub-movements of 150 to 700 ms that speed up and slow
// down in changing directions, with a pixel of jitter, short rests between
// them and now and then a longer pause.
std::vector<std::vector<Move>> hand_ticks() {
  Random random;
  std::vector<std::vector<Move>> ticks(kTicks);
  std::int64_t t = kT0;
  const std::int64_t end = kT0 + kTicks * kTick;
  while (t < end) {
    const int bins = 20 + static_cast<int>(random.next() * 70);
    const double distance = 30 + random.next() * 500;
    const double angle = random.next() * 2 * std::numbers::pi;
    double sent = 0;
    for (int k = 1; k <= bins && t < end; ++k, t += kBin) {
      const double tau = static_cast<double>(k) / bins;
      const double s = distance * (10 * std::pow(tau, 3) - 15 * std::pow(tau, 4) + 6 * std::pow(tau, 5));
      const double step = s - sent;
      sent = s;
      const int dx = static_cast<int>(std::lround(step * std::cos(angle) + random.next() * 2 - 1));
      const int dy = static_cast<int>(std::lround(step * std::sin(angle) + random.next() * 2 - 1));
      ticks[static_cast<std::size_t>((t - kT0) / kTick)].push_back({t, dx, dy});
    }
    t += random.next() < 0.15 ? 400'000 + static_cast<std::int64_t>(random.next() * 1'500'000)
                              : static_cast<std::int64_t>(random.next() * 80'000);
  }
  return ticks;
}

// A mouse mover: even speed in a straight line, every bin.
std::vector<std::vector<Move>> steady_ticks() {
  std::vector<std::vector<Move>> ticks(kTicks);
  for (std::int64_t t = kT0; t < kT0 + kTicks * kTick; t += kBin) {
    ticks[static_cast<std::size_t>((t - kT0) / kTick)].push_back({t, 3, 1});
  }
  return ticks;
}

void run(benchmark::State& state, const std::vector<std::vector<Move>>& ticks) {
  MotionJudge judge;
  std::vector<Move> moves;
  std::size_t i = 0;
  std::int64_t shift = 0;
  std::int64_t total = 0;
  for (auto _ : state) {
    // Each pass over the recorded ticks is replayed later in time, so the
    // judge always sees time moving on. The copy costs well under 1 µs.
    const auto& tick = ticks[i];
    moves.assign(tick.begin(), tick.end());
    for (auto& m : moves) m.time_us += shift;
    const std::int64_t now_ms = (kT0 + static_cast<std::int64_t>(i + 1) * kTick + shift) / 1000;
    benchmark::DoNotOptimize(judge.judge(moves, now_ms, tracker_core::motion::Judging::Strict));
    total += static_cast<std::int64_t>(moves.size());
    if (++i == ticks.size()) {
      i = 0;
      shift += kTicks * kTick;
    }
  }
  state.counters["moves_per_tick"] =
      benchmark::Counter(static_cast<double>(total) / static_cast<double>(state.iterations()));
}

void BM_JudgeTickHand(benchmark::State& state) {
  static const auto ticks = hand_ticks();
  run(state, ticks);
}
BENCHMARK(BM_JudgeTickHand);

void BM_JudgeTickSteady(benchmark::State& state) {
  static const auto ticks = steady_ticks();
  run(state, ticks);
}
BENCHMARK(BM_JudgeTickSteady);

}  // namespace
