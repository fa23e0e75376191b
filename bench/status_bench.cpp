// AppState::status at the end of a full working day (1440 closed minutes in
// the open session): "cold" reads the day summary again on every call, as
// after a write; "cached" is the common case of a tick that wrote nothing but
// progress.
#include <benchmark/benchmark.h>

#include <vector>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/store/store.h"
#include "tracker-core/clock.h"
#include "tracker-core/file.h"
#include "tracker-core/ids.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/manual_clock.h"
#include "tracker-core/testing/temp_folder.h"

namespace {

using namespace tracker_core;
using quorvane_lib::state::AppState;

// Monday 3 June 2024, 00:00 in Asia/Kolkata (the default zone).
constexpr std::int64_t DAY_START = 1'717'353'000'000;
constexpr std::int64_t MINUTE_MS = 60'000;
constexpr int MINUTES = 1440;

const std::string SESSION = uuid_v7(DAY_START).text();

bool write_day(const std::filesystem::path& folder) {
  if (!tracker_core::file::make_private_folder(folder)) return false;
  auto store = quorvane_lib::store::Store::open(folder / AppState::DB_FILE);
  if (!store) return false;
  std::vector<Change> changes;
  changes.push_back(Session{SESSION, DAY_START, std::nullopt, std::nullopt, DAY_START + MINUTES * MINUTE_MS});
  const char* apps[] = {"Code", "Terminal", "Firefox", "Slack"};
  for (int i = 0; i < MINUTES; ++i) {
    MinuteRecord m;
    m.minute_ms = DAY_START + i * MINUTE_MS;
    m.state = i % 7 == 0 ? State::Idle : State::Active;
    m.app = apps[i % 4];
    m.site = i % 4 == 2 ? std::optional<std::string>("github.com") : std::nullopt;
    m.input = true;
    m.agent = i % 5 == 0 ? std::optional<std::string>("claude") : std::nullopt;
    m.active_seconds = 50;
    changes.push_back(MinuteChange{SESSION, m});
  }
  return static_cast<bool>(store->apply(changes));
}

void run(benchmark::State& state, bool cold) {
  log::set_stdout(false);
  tracker_core::testing::TempFolder folder;
  const auto data = folder.path() / "data";
  if (!write_day(data)) {
    state.SkipWithError("couldn't write the day");
    return;
  }
  // A minute short of the day's end: the session is not left over from an
  // earlier day, and nobody has been away long enough to end it.
  ManualClock clock(DAY_START + MINUTES * MINUTE_MS - 30'000, 0);
  CountingIds ids;
  quorvane_lib::state::LoadSetup setup;
  setup.data_folder = data;
  setup.version = "1.0.27";
  setup.device_name = "Bench PC";
  setup.clock = &clock;
  setup.ids = &ids;
  quorvane_lib::api::ApiConfig config;
  config.origin = "https://127.0.0.1:9";
  setup.api = config;
  auto loaded = AppState::load(setup);
  if (!loaded) {
    state.SkipWithError(loaded.error().text.c_str());
    return;
  }
  AppState& app = **loaded;
  if (!app.is_working()) {
    state.SkipWithError("the day's session was ended at load");
    return;
  }
  const std::uint32_t worked = app.status().worked_seconds;
  for (auto _ : state) {
    if (cold) app.today_cache.set(std::nullopt);
    benchmark::DoNotOptimize(app.status());
  }
  state.counters["workedSeconds"] = worked;
}

void BM_StatusFullDayCold(benchmark::State& state) { run(state, true); }
void BM_StatusFullDayCached(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_StatusFullDayCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusFullDayCached)->Unit(benchmark::kMicrosecond);

}  // namespace
