// Reading one sync batch from a store that holds a long time offline, and
// the day summary over a day with every minute recorded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/store/testing/store_probe.h"
#include "tracker-core/json.h"
#include "tracker-core/testing/temp_folder.h"

namespace {

using quorvane_lib::store::Store;
using quorvane_lib::store::StoreProbe;
using tracker_core::testing::TempFolder;

constexpr std::int64_t T0 = 1'717'200'000'000;
constexpr const char* SESSION = "0190a0b0-c0d0-70e0-80f0-000000000001";

void must(const quorvane_lib::store::Done& ok) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", ok.error().text().c_str());
    std::abort();
  }
}

// Minutes as the tracker writes them, every column filled the way a busy
// working minute has it.
void add_minutes(Store& store, std::int64_t first_ms, int count) {
  auto& db = StoreProbe::connection(store);
  must(db.exec("begin"));
  auto st = db.prepare(
      "insert into minutes (minute_ms, session_id, state, app, site, game, input, agent, active_seconds,\n"
      "also_app, also_site, also_game, agent_wait, agent_remote, machine)\n"
      "values (?1, ?2, 'active', 'Visual Studio Code', 'github.com', 0, 1, 'claude', 55,\n"
      "'Slack', null, 0, null, 0, null)");
  if (!st) std::abort();
  for (int i = 0; i < count; ++i) {
    st->reset();
    must(st->bind_all(first_ms + std::int64_t{i} * 60'000, SESSION));
    must(st->run());
  }
  must(db.exec("commit"));
}

void BM_Pending1000Of100000Waiting(benchmark::State& state) {
  TempFolder dir;
  auto store = Store::open(dir.path() / "tracker.db");
  if (!store) std::abort();
  add_minutes(*store, T0, 100'000);
  for (auto _ : state) {
    auto p = store->pending(1000);
    if (!p || p->minutes.size() != 1000) std::abort();
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_Pending1000Of100000Waiting)->Unit(benchmark::kMillisecond);

// A full day: 1440 minutes in three sessions with project changes, pauses
// with agent and machine work, meetings, breaks, the approver's added time,
// token rows and screenshots.
void fill_day(Store& store, std::int64_t day) {
  auto& db = StoreProbe::connection(store);
  must(db.exec("begin"));
  const char* sessions[] = {"0190a0b0-c0d0-70e0-80f0-00000000000a", "0190a0b0-c0d0-70e0-80f0-00000000000b",
                            "0190a0b0-c0d0-70e0-80f0-00000000000c"};
  auto minute = db.prepare(
      "insert into minutes (minute_ms, session_id, state, app, site, input, agent, active_seconds,\n"
      "agent_wait, agent_remote, machine) values (?1, ?2, ?3, 'Code', ?4, 1, ?5, ?6, ?7, ?8, ?9)");
  if (!minute) std::abort();
  for (int i = 0; i < 1440; ++i) {
    const char* state = "active";
    switch (i % 37) {
      case 30: case 31: case 32: case 33: state = "idle"; break;
      case 34: state = "inactive"; break;
      case 35: state = "meeting"; break;
      case 36: state = "on_break"; break;
      default: break;
    }
    const bool agent = i % 5 == 0 || (i % 37 >= 30 && i % 74 < 37);
    minute->reset();
    must(minute->bind_all(day + std::int64_t{i} * 60'000, sessions[i / 480], state));
    must(minute->bind(4, i % 3 == 0 ? std::optional<std::string>("github.com") : std::nullopt));
    must(minute->bind(5, agent ? std::optional<std::string>("claude_code") : std::nullopt));
    must(minute->bind(6, std::int64_t{20 + i % 41}));
    must(minute->bind(7, i % 37 == 33 ? std::optional<std::string>("codex") : std::nullopt));
    must(minute->bind(8, i % 2 == 0));
    must(minute->bind(9, i % 111 == 34 ? std::optional<std::string>("cargo") : std::nullopt));
    must(minute->run());
  }
  auto span = db.prepare(
      "insert into project_spans (id, session_id, project_id, started_ms, ended_ms) values (?1, ?2, ?3, ?4, ?5)");
  if (!span) std::abort();
  for (int i = 0; i < 24; ++i) {
    span->reset();
    must(span->bind_all("span-" + std::to_string(i), sessions[i / 8], "project-" + std::to_string(i % 5),
                        day + std::int64_t{i} * 3'600'000, day + std::int64_t{i + 1} * 3'600'000));
    must(span->run());
  }
  for (int i = 0; i < 3; ++i)
    must(db.run("insert into sessions (id, started_ms, ended_ms, end_reason, last_activity_ms) values (?1, ?2, ?3, "
                "'ended', ?3)",
                sessions[i], day + std::int64_t{i} * 28'800'000, day + std::int64_t{i + 1} * 28'800'000));
  for (int i = 0; i < 96; ++i)
    must(db.run("insert into ai_use (session_id, bucket_ms, agent, model, input, output) values (?1, ?2, ?3, 'm', 1000, 50)",
                sessions[i / 32], day + std::int64_t{i} * 900'000, i % 2 ? "claude_code" : "codex"));
  for (int i = 0; i < 144; ++i)
    must(db.run("insert into screenshots (id, session_id, taken_ms, jpeg) values (?1, ?2, ?3, null)",
                "shot-" + std::to_string(i), sessions[i / 48], day + std::int64_t{i} * 600'000));
  must(db.exec("commit"));
  must(store.set_meta(quorvane_lib::store::meta_key::added_today,
                      tracker_core::json::Out::parse(
                          R"([{"id":"a","kind":"away","startedAt":"2024-06-01T10:00:00.000Z","endedAt":"2024-06-01T11:00:00.000Z","status":"approved","projectId":"project-9"},)"
                          R"({"id":"b","kind":"break","startedAt":"2024-06-01T13:00:00.000Z","endedAt":"2024-06-01T13:30:00.000Z"}])")));
}

void BM_TodayOverAFullDay(benchmark::State& state) {
  TempFolder dir;
  auto store = Store::open(dir.path() / "tracker.db");
  if (!store) std::abort();
  fill_day(*store, T0);
  const quorvane_lib::store::TodayOptions options{T0 + 86'400'000 - 1, 20, true, true};
  for (auto _ : state) {
    auto today = store->today(T0, options);
    if (!today || today->stretches.empty()) std::abort();
    benchmark::DoNotOptimize(today);
  }
}
BENCHMARK(BM_TodayOverAFullDay)->Unit(benchmark::kMillisecond);

}  // namespace
