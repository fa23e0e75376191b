// One sync pass of 1000 waiting minutes against the fake service on
// 127.0.0.1. The pass's own cost (reading the batch, marking it sent,
// applying the answer, pruning and recounting) is the pass less the bare
// round trip of the same batch, which the second benchmark measures; the
// third measures the store's reading and marking alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "apps/desktop/app/credentials/credentials.h"
#include "apps/desktop/app/credentials/testing/memory_store.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/queue.h"
#include "apps/desktop/app/store/testing/store_probe.h"
#include "apps/desktop/app/sync/sync.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "tools/fake-service/fake_service.h"
#include "tools/fake-service/state.h"
#include "tracker-core/clock.h"
#include "tracker-core/ids.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/manual_clock.h"
#include "tracker-core/testing/temp_folder.h"

namespace {

using namespace quorvane_lib;

constexpr std::int64_t NOW = 1'717'389'000'000;
constexpr std::int64_t MINUTE = 60'000;
constexpr int MINUTES = 1000;
constexpr const char* SESSION = "0190a0b0-c0d0-70e0-80f0-000000000001";

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::abort();
  }
}

// A signed-in application with 1000 minutes of an ended session in its store.
struct Setup {
  tracker_core::testing::TempFolder dir;
  tracker_core::ManualClock clock{NOW, 1'000'000'000};
  tracker_core::CountingIds ids;
  std::unique_ptr<fake_service::FakeService> fake;
  std::shared_ptr<state::AppState> app;
  quorvane_lib::testing::RecordingShell shell;
  std::string token;

  Setup() {
    tracker_core::log::set_stdout(false);
    auto started = fake_service::FakeService::start();
    must(started.has_value(), "starting the fake service");
    fake = std::move(*started);
    token = fake->with([](fake_service::State& s) {
      s.add_account("bench@example.com", "pw", "Bench");
      s.server_time_ms = NOW;
      return s.add_device("bench@example.com");
    });
    credentials::install(std::shared_ptr<credentials::CredentialStore>(std::make_shared<credentials::MemoryStore>()));
    must(credentials::save(token).has_value(), "saving the token");

    state::LoadSetup setup;
    setup.data_folder = dir.path() / "data";
    setup.version = "1.0.0";
    setup.device_name = "Bench PC";
    setup.clock = &clock;
    setup.ids = &ids;
    api::ApiConfig config;
    config.origin = fake->origin();
    config.extra_ca_pem = fake->ca_pem();
    config.clock = &clock;
    setup.api = config;
    auto loaded = state::AppState::load(setup);
    must(loaded.has_value(), "loading the state");
    app = std::move(*loaded);

    auto s = base::lock(app->store);
    auto& db = store::StoreProbe::connection(*s);
    const std::int64_t first = NOW - MINUTES * MINUTE;
    must(db.run("insert into sessions (id, started_ms, ended_ms, end_reason, last_activity_ms)\n"
                "values (?1, ?2, ?3, 'ended', ?3)",
                SESSION, first, NOW)
             .has_value(),
         "adding the session");
    must(db.exec("begin").has_value(), "begin");
    for (int i = 0; i < MINUTES; ++i)
      must(db.run("insert into minutes (minute_ms, session_id, state, app, site) values (?1, ?2, 'active', "
                  "'Visual Studio Code', 'github.com')",
                  first + i * MINUTE, SESSION)
               .has_value(),
           "adding a minute");
    must(db.exec("commit").has_value(), "commit");
  }

  // Every row waits again, as written by the tracker.
  void unsend() {
    auto s = base::lock(app->store);
    auto& db = store::StoreProbe::connection(*s);
    must(db.exec("update minutes set sent_version = 0; update sessions set sent_version = 0").has_value(), "unsend");
  }
};

void BM_SyncPass1000Minutes(benchmark::State& bench) {
  Setup s;
  sync::Sync pass{s.app, s.shell, {}};
  for (auto _ : bench) {
    bench.PauseTiming();
    s.unsend();
    bench.ResumeTiming();
    sync::run_once(pass);
  }
  auto w = base::lock(s.app->store)->waiting_minutes();
  must(w && w->count == 0, "sending every minute");
}
BENCHMARK(BM_SyncPass1000Minutes)->Unit(benchmark::kMillisecond);

void BM_SyncRoundTrip1000Minutes(benchmark::State& bench) {
  Setup s;
  auto batch = base::lock(s.app->store)->pending(sync::BATCH_MINUTES);
  must(batch && batch->minutes.size() == MINUTES, "reading the batch");
  for (auto _ : bench) {
    auto reply = s.app->api.sync(s.token, *batch, api::AnswerWanted::Light);
    must(reply.has_value(), "the round trip");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_SyncRoundTrip1000Minutes)->Unit(benchmark::kMillisecond);

void BM_ReadAndMark1000Minutes(benchmark::State& bench) {
  Setup s;
  for (auto _ : bench) {
    bench.PauseTiming();
    s.unsend();
    bench.ResumeTiming();
    auto st = base::lock(s.app->store);
    auto batch = st->pending(sync::BATCH_MINUTES);
    must(batch && batch->minutes.size() == MINUTES, "reading the batch");
    must(st->mark_sent(*batch).has_value(), "marking the batch");
  }
}
BENCHMARK(BM_ReadAndMark1000Minutes)->Unit(benchmark::kMillisecond);

}  // namespace
