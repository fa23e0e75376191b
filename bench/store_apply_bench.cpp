// Store::apply of one tick's changes against the same statements run on the
// bare SQLite API. "sync" runs with the file's real durability (a commit waits
// for the disk); "nosync" turns the disk waits off on both sides so that only
// the CPU cost of the two paths is compared.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/store/testing/store_probe.h"
#include "tracker-core/testing/temp_folder.h"

namespace {

using namespace tracker_core;
using quorvane_lib::store::Store;
using quorvane_lib::store::StoreProbe;
using tracker_core::testing::TempFolder;

constexpr std::int64_t T0 = 1'717'200'000'000;

const std::string SESSION = uuid_v7(T0).text();
const std::string UNUSUAL = uuid_v7(T0 + 1).text();

// What a tick that closes a minute hands to the store: the session, the
// minute and the unusual period that is still open.
std::vector<Change> tick_changes(std::int64_t n) {
  Session s{SESSION, T0, std::nullopt, std::nullopt, T0 + n * 5000};
  MinuteRecord m;
  m.minute_ms = T0 + (n % 720) * 60'000;  // a working day of minutes, then upserts
  m.state = State::Active;
  m.app = "Code";
  m.site = "github.com";
  m.input = true;
  m.agent = "claude";
  m.active_seconds = 55;
  Unusual u;
  u.id = UNUSUAL;
  u.session = SESSION;
  u.reason = UnusualReason::PointerOnly;
  u.started = T0;
  return {s, MinuteChange{SESSION, m}, u};
}

void set_sync(sqlite3* db, bool sync) {
  sqlite3_exec(db, sync ? "pragma synchronous = FULL" : "pragma synchronous = OFF", nullptr, nullptr, nullptr);
}

void BM_StoreApply(benchmark::State& state) {
  TempFolder folder;
  auto store = Store::open(folder.path() / "tracker.db");
  if (!store) {
    state.SkipWithError(store.error().text().c_str());
    return;
  }
  set_sync(StoreProbe::connection(*store).handle(), state.range(0) != 0);
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto changes = tick_changes(n++);
    if (!store->apply(changes)) state.SkipWithError("apply failed");
  }
}
BENCHMARK(BM_StoreApply)->ArgName("sync")->Arg(1)->Arg(0);

// The same statements and values through the C API: prepared, bound, run and
// finalised one by one inside BEGIN DEFERRED ... COMMIT.
void run(sqlite3* db, const char* sql, auto&& bind) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  bind(st);
  sqlite3_step(st);
  sqlite3_finalize(st);
}

void BM_RawApply(benchmark::State& state) {
  TempFolder folder;
  const std::string path = (folder.path() / "tracker.db").string();
  { (void)Store::open(path); }  // the same file with the same schema
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db, "pragma journal_mode = WAL; pragma secure_delete = ON", nullptr, nullptr, nullptr);
  set_sync(db, state.range(0) != 0);
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto changes = tick_changes(n++);
    const auto& s = std::get<Session>(changes[0]);
    const auto& m = std::get<MinuteChange>(changes[1]).minute;
    const auto& u = std::get<Unusual>(changes[2]);
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    run(db,
        "insert into sessions (id, started_ms, ended_ms, end_reason, last_activity_ms)\n"
        "values (?1, ?2, ?3, ?4, ?5)\n"
        "on conflict (id) do update set ended_ms = excluded.ended_ms, end_reason = excluded.end_reason,\n"
        "  last_activity_ms = excluded.last_activity_ms, version = version + 1",
        [&](sqlite3_stmt* st) {
          sqlite3_bind_text(st, 1, s.id.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int64(st, 2, s.started_ms);
          sqlite3_bind_null(st, 3);
          sqlite3_bind_null(st, 4);
          sqlite3_bind_int64(st, 5, s.last_activity_ms);
        });
    // Whether another session's unsent row holds the minute (none here).
    run(db,
        "select minute_ms, session_id, state, app, site, version, game, input, agent, active_seconds,\n"
        "also_app, also_site, also_game, agent_wait, agent_remote, machine\n"
        "from minutes where minute_ms = ?1 and session_id <> ?2 and version > sent_version",
        [&](sqlite3_stmt* st) {
          sqlite3_bind_int64(st, 1, m.minute_ms);
          sqlite3_bind_text(st, 2, SESSION.c_str(), -1, SQLITE_TRANSIENT);
        });
    run(db,
        "insert into minutes (minute_ms, session_id, state, app, site, game, input, agent, active_seconds,\n"
        "  also_app, also_site, also_game, agent_wait, agent_remote, machine)\n"
        "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)\n"
        "on conflict (minute_ms) do update set session_id = excluded.session_id, state = excluded.state,\n"
        "  app = excluded.app, site = excluded.site, game = excluded.game, input = excluded.input,\n"
        "  agent = excluded.agent, active_seconds = excluded.active_seconds, also_app = excluded.also_app,\n"
        "  also_site = excluded.also_site, also_game = excluded.also_game, agent_wait = excluded.agent_wait,\n"
        "  agent_remote = excluded.agent_remote, machine = excluded.machine, version = version + 1",
        [&](sqlite3_stmt* st) {
          sqlite3_bind_int64(st, 1, m.minute_ms);
          sqlite3_bind_text(st, 2, SESSION.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(st, 3, "active", -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(st, 4, m.app->c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(st, 5, m.site->c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int64(st, 6, m.game);
          sqlite3_bind_int64(st, 7, m.input);
          sqlite3_bind_text(st, 8, m.agent->c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int64(st, 9, m.active_seconds);
          sqlite3_bind_null(st, 10);
          sqlite3_bind_null(st, 11);
          sqlite3_bind_int64(st, 12, 0);
          sqlite3_bind_null(st, 13);
          sqlite3_bind_int64(st, 14, m.agent_remote);
          sqlite3_bind_null(st, 15);
        });
    run(db,
        "insert into unusual (id, session_id, reason, detail, started_ms, ended_ms)\n"
        "values (?1, ?2, ?3, ?4, ?5, ?6)\n"
        "on conflict (id) do update set ended_ms = excluded.ended_ms, version = version + 1",
        [&](sqlite3_stmt* st) {
          sqlite3_bind_text(st, 1, u.id.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(st, 2, u.session.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(st, 3, "pointer_only", -1, SQLITE_TRANSIENT);
          sqlite3_bind_null(st, 4);
          sqlite3_bind_int64(st, 5, u.started);
          sqlite3_bind_null(st, 6);
        });
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}
BENCHMARK(BM_RawApply)->ArgName("sync")->Arg(1)->Arg(0);

}  // namespace
