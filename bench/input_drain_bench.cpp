// One tick's drain of the input monitor after a full minute of pointer
// movement: 7500 bins of 8 ms (the most that can wait), plus a minute of
// typing in the second lists. The time per iteration is the cost per tick.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "tracker-core/log.h"
#include "tracker-macos/mac_impl/input.h"
#include "tracker-macos/system/testing/fake_system.h"

namespace {

using tracker_macos::EventSourceState;
using tracker_macos::InputEvent;
using tracker_macos::fake::FakeMacSystem;
using tracker_macos::mac_impl::input::BIN_CAPACITY;
using tracker_macos::mac_impl::input::BIN_NS;
using tracker_macos::mac_impl::input::InputWatch;
using tracker_macos::mac_impl::input::Mode;
using tracker_macos::mac_impl::input::Monitor;

constexpr std::uint32_t MOVED = 5;
constexpr std::uint32_t KEY_UP = 11;

void BM_DrainAMinuteOfBins(benchmark::State& state) {
  tracker_core::log::set_stdout(false);
  FakeMacSystem sys;
  sys.saw_input(EventSourceState::HidSystem, sys.mono_ns());
  Monitor monitor(sys);
  InputWatch watch(monitor);
  watch.want(Mode::TellingApart);
  monitor.open();

  std::size_t moves = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t t0 = sys.mono_ns();
    for (std::size_t i = 0; i <= BIN_CAPACITY; ++i) {
      const std::int64_t at = t0 + static_cast<std::int64_t>(i) * BIN_NS;
      sys.post_input(InputEvent{MOVED, 0, 1, -1, 0, 0}, at);
      if (i % 125 == 0) sys.post_input(InputEvent{KEY_UP, 0, 0, 0, 0, 0}, at + 1);
    }
    monitor.pump(t0 + static_cast<std::int64_t>(BIN_CAPACITY) * BIN_NS + 1'000'000);
    sys.clear_journal();
    state.ResumeTiming();

    auto detail = watch.drain(sys.wall_ms());
    moves = detail->person.moves.size();
    benchmark::DoNotOptimize(detail);
  }
  state.counters["moves"] = static_cast<double>(moves);
}
BENCHMARK(BM_DrainAMinuteOfBins)->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace
