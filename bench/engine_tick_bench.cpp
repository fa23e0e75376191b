// One engine tick on a completed sample, the store left out: a working hour
// of typing, clicks and an agent at work, with and without a hand's pointer
// motion, replayed later and later in time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tracker-core/engine.h"

namespace {

using tracker_core::Engine;
using tracker_core::OpenWork;
using tracker_core::Settings;
using tracker_core::platform::Foreground;
using tracker_core::platform::InputDetail;
using tracker_core::platform::Move;
using tracker_core::platform::Sample;

constexpr std::int64_t kT0 = 1'700'000'040'000;  // ms
constexpr std::int64_t kTick = 5'000;
constexpr int kTicks = 720;  // an hour

struct Random {
  std::uint64_t state = 7;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
  }
};

// A hand at work in one tick: sub-movements that speed up and slow down in
// changing directions, with short rests between them.
void add_hand(std::vector<Move>& moves, std::int64_t from_us, std::int64_t to_us, Random& random) {
  std::int64_t t = from_us;
  while (t < to_us) {
    const int bins = 20 + static_cast<int>(random.next() * 70);
    const double distance = 30 + random.next() * 500;
    const double angle = random.next() * 2 * std::numbers::pi;
    double sent = 0;
    for (int k = 1; k <= bins && t < to_us; ++k, t += 8'000) {
      const double tau = static_cast<double>(k) / bins;
      const double s = distance * (10 * std::pow(tau, 3) - 15 * std::pow(tau, 4) + 6 * std::pow(tau, 5));
      const double step = s - sent;
      sent = s;
      moves.push_back({t, static_cast<int>(std::lround(step * std::cos(angle) + random.next() * 2 - 1)),
                       static_cast<int>(std::lround(step * std::sin(angle) + random.next() * 2 - 1))});
    }
    t += static_cast<std::int64_t>(random.next() * 120'000);
  }
}

std::vector<Sample> hour(bool hand) {
  Random random;
  std::vector<Sample> samples(kTicks);
  for (int i = 0; i < kTicks; ++i) {
    Sample& s = samples[static_cast<std::size_t>(i)];
    const std::int64_t now = kT0 + (i + 1) * kTick;
    s.now_ms = now;
    InputDetail input;
    // Typing in bursts: three to five key seconds, now and then a click.
    const int keys = 3 + static_cast<int>(random.next() * 3);
    for (int k = 0; k < keys; ++k) {
      input.person.seconds.push_back(now - kTick + k * 1000);
      input.person.key_seconds.push_back(now - kTick + k * 1000);
    }
    if (random.next() < 0.3) input.person.seconds.push_back(now - 1000);
    if (hand) add_hand(input.person.moves, (now - kTick) * 1000, now * 1000, random);
    s.input = std::move(input);
    s.foreground = Foreground{i % 40 < 30 ? "Editor" : "Browser",
                              i % 40 < 30 ? std::nullopt : std::optional<std::string>("docs.example.com"), false};
    s.agents = {"claude-code"};
    s.idle_seconds = 0;
  }
  return samples;
}

void run(benchmark::State& state, const std::vector<Sample>& samples) {
  Engine engine{Settings{}, OpenWork{}};
  engine.start_work(kT0, "project", std::nullopt);
  std::size_t i = 0;
  std::int64_t shift = 0;
  std::size_t changes = 0;
  Sample sample;
  for (auto _ : state) {
    // Each pass over the recorded hour is replayed an hour later. The copy
    // of the sample is part of the measured time and costs about 1 µs.
    sample = samples[i];
    sample.now_ms += shift;
    if (sample.input) {
      for (auto& s : sample.input->person.seconds) s += shift;
      for (auto& s : sample.input->person.key_seconds) s += shift;
      for (auto& m : sample.input->person.moves) m.time_us += shift * 1000;
    }
    const std::vector<tracker_core::Change> out = engine.on_sample(sample);
    changes += out.size();
    benchmark::DoNotOptimize(out.data());
    if (!engine.session()) engine.start_work(sample.now_ms, "project", std::nullopt);
    if (++i == samples.size()) {
      i = 0;
      shift += kTicks * kTick;
    }
  }
  state.counters["changes_per_tick"] =
      benchmark::Counter(static_cast<double>(changes) / static_cast<double>(state.iterations()));
}

void BM_TickTyping(benchmark::State& state) {
  static const auto samples = hour(false);
  run(state, samples);
}
BENCHMARK(BM_TickTyping);

void BM_TickTypingAndPointer(benchmark::State& state) {
  static const auto samples = hour(true);
  run(state, samples);
}
BENCHMARK(BM_TickTypingAndPointer);

}  // namespace
