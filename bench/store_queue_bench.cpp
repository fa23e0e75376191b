// Reading one sync batch from a store that holds a long time offline.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "apps/desktop/app/store/store.h"

namespace {

using quorvane_lib::store::Store;

constexpr std::int64_t T0 = 1'717'200'000'000;
constexpr const char* kSession = "0190a0b0-c0d0-70e0-80f0-000000000001";

struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "queue-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

void must(const quorvane_lib::store::Status& ok) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", ok.error().text().c_str());
    std::abort();
  }
}

// Minutes as the tracker writes them, every column filled the way a busy
// working minute has it.
void add_minutes(Store& store, std::int64_t first_ms, int count) {
  auto& db = store.connection();
  must(db.exec("begin"));
  auto st = db.prepare(
      "insert into minutes (minute_ms, session_id, state, app, site, game, input, agent, active_seconds,\n"
      "also_app, also_site, also_game, agent_wait, agent_remote, machine)\n"
      "values (?1, ?2, 'active', 'Visual Studio Code', 'github.com', 0, 1, 'claude', 55,\n"
      "'Slack', null, 0, null, 0, null)");
  if (!st) std::abort();
  for (int i = 0; i < count; ++i) {
    st->reset();
    must(st->bind_all(first_ms + std::int64_t{i} * 60'000, kSession));
    must(st->run());
  }
  must(db.exec("commit"));
}

void BM_Pending1000Of100000Waiting(benchmark::State& state) {
  Folder dir;
  auto store = Store::open(dir.path / "tracker.db");
  if (!store) std::abort();
  add_minutes(*store, T0, 100'000);
  for (auto _ : state) {
    auto p = store->pending(1000);
    if (!p || p->minutes.size() != 1000) std::abort();
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_Pending1000Of100000Waiting)->Unit(benchmark::kMillisecond);

}  // namespace
