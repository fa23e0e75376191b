#include "apps/desktop/app/store/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <span>

#include "apps/desktop/app/store/meta.h"
#include "tracker-core/ids.h"
#include "tracker-core/json.h"
#include "tracker-core/try.h"

namespace quorvane_lib::store {
namespace {

// The one connection is used under AppState's lock, never by two threads at
// once, so SQLite's own lock on it would only add cost.
constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// The program holds the only connection, but another process may briefly
// hold a lock on the file: a second copy of the program starting and
// finding the file taken, a backup tool or the sqlite3 shell reading it.
// Waiting a while for it beats failing a tick's write at once.
constexpr int BUSY_TIMEOUT_MS = 5000;

// The tables as the first version created them; later columns come from the
// migrations below, except the two that newer files get here directly.
constexpr const char* SCHEMA = R"sql(
create table if not exists sessions (
  id text primary key,
  started_ms integer not null,
  ended_ms integer,
  end_reason text,
  last_activity_ms integer not null,
  version integer not null default 1,
  sent_version integer not null default 0
);
create table if not exists breaks (
  id text primary key,
  session_id text not null,
  started_ms integer not null,
  ended_ms integer,
  version integer not null default 1,
  sent_version integer not null default 0
);
create table if not exists requests (
  id text primary key,
  session_id text not null,
  kind text not null,
  source text not null,
  note text,
  started_ms integer,
  ended_ms integer,
  status text not null default 'pending',
  created_ms integer not null,
  version integer not null default 1,
  sent_version integer not null default 0
);
create table if not exists minutes (
  minute_ms integer primary key,
  session_id text not null,
  state text not null,
  app text,
  site text,
  version integer not null default 1,
  sent_version integer not null default 0
);
create table if not exists project_spans (
  id text primary key,
  session_id text not null,
  project_id text not null,
  started_ms integer not null,
  ended_ms integer,
  version integer not null default 1,
  sent_version integer not null default 0
);
create table if not exists unusual (
  id text primary key,
  session_id text not null,
  reason text not null,
  detail text,
  started_ms integer not null,
  ended_ms integer,
  version integer not null default 1,
  sent_version integer not null default 0
);
create table if not exists ai_use (
  session_id text not null,
  bucket_ms integer not null,
  agent text not null,
  model text not null,
  input integer not null default 0,
  output integer not null default 0,
  cache_read integer not null default 0,
  cache_write integer not null default 0,
  cache_write_1h integer not null default 0,
  reasoning integer not null default 0,
  version integer not null default 1,
  sent_version integer not null default 0,
  primary key (session_id, bucket_ms, agent, model)
);
create table if not exists meta (
  key text primary key,
  value text not null
);
create table if not exists screenshots (
  id text primary key,
  session_id text not null,
  taken_ms integer not null,
  jpeg blob,
  hidden text
);
create table if not exists quick_notes (
  client_id text primary key,
  body text not null,
  project_id text,
  task_id text,
  shared integer not null default 0,
  post integer not null default 0,
  written_ms integer not null
);
create table if not exists quick_note_pictures (
  id text primary key,
  client_id text not null,
  name text not null,
  bytes blob,
  state integer not null default 0,
  tries integer not null default 0
);
)sql";

struct AddColumn {
  const char* column;
  const char* statement;
};

struct Migration {
  const char* table;
  std::span<const AddColumn> columns;
};

constexpr std::array<AddColumn, 1> M1{{{"request_id", "alter table breaks add column request_id text"}}};
constexpr std::array<AddColumn, 1> M2{{{"game", "alter table minutes add column game integer not null default 0"}}};
constexpr std::array<AddColumn, 1> M3{{{"input", "alter table minutes add column input integer"}}};
constexpr std::array<AddColumn, 1> M4{{{"agent", "alter table minutes add column agent text"}}};
constexpr std::array<AddColumn, 1> M5{{{"active_seconds", "alter table minutes add column active_seconds integer"}}};
constexpr std::array<AddColumn, 3> M6{{
    {"also_app", "alter table minutes add column also_app text"},
    {"also_site", "alter table minutes add column also_site text"},
    {"also_game", "alter table minutes add column also_game integer not null default 0"},
}};
constexpr std::array<AddColumn, 1> M7{{{"hidden", "alter table screenshots add column hidden text"}}};
constexpr std::array<AddColumn, 1> M8{{{"last_action_ms", "alter table sessions add column last_action_ms integer"}}};
constexpr std::array<AddColumn, 1> M9{{{"task_id", "alter table project_spans add column task_id text"}}};
constexpr std::array<AddColumn, 2> M10{{
    {"agent_wait", "alter table minutes add column agent_wait text"},
    {"agent_remote", "alter table minutes add column agent_remote integer not null default 0"},
}};
constexpr std::array<AddColumn, 1> M11{{{"machine", "alter table minutes add column machine text"}}};
constexpr std::array<AddColumn, 1> M12{
    {{"limit_hits", "alter table ai_use add column limit_hits integer not null default 0"}}};
constexpr std::array<AddColumn, 1> M13{
    {{"cache_write_1h", "alter table ai_use add column cache_write_1h integer not null default 0"}}};

const std::array<Migration, 13> MIGRATIONS{{
    {"breaks", M1},
    {"minutes", M2},
    {"minutes", M3},
    {"minutes", M4},
    {"minutes", M5},
    {"minutes", M6},
    {"screenshots", M7},
    {"sessions", M8},
    {"project_spans", M9},
    {"minutes", M10},
    {"minutes", M11},
    {"ai_use", M12},
    {"ai_use", M13},
}};

Result<bool> has_column(Connection& db, const char* table, const char* column) {
  Statement st = TRY(db.prepare("select exists (select 1 from pragma_table_info(?1) where name = ?2)"));
  TRY(st.bind_all(table, column));
  if (!TRY(st.step())) return std::unexpected(DbError{SQLITE_ERROR, "the column test gave no row"});
  return st.flag(0);
}

// Every column of a group is tested, not only its first: a file that an
// older release left with a group half-added is completed.
Done migrate(Connection& db, const Migration& m) {
  for (const AddColumn& c : m.columns)
    if (!TRY(has_column(db, m.table, c.column))) TRY(db.exec(c.statement));
  return {};
}

// The schema and every migration run in one transaction, so no column group
// is ever left half-added and a new file costs one commit, not fourteen. On
// an up-to-date file nothing is written.
Done bring_up_to_date(Connection& db) {
  Transaction tx = TRY(Transaction::begin(db, "BEGIN IMMEDIATE"));
  TRY(db.exec(SCHEMA));
  for (const Migration& m : MIGRATIONS) TRY(migrate(db, m));
  return tx.commit();
}

// One row of one value from a statement without parameters.
Result<std::string> pragma_text(Connection& db, const std::string& sql) {
  Statement st = TRY(db.prepare(sql));
  if (!TRY(st.step())) return std::unexpected(DbError{SQLITE_ERROR, "\"" + sql + "\" gave no row"});
  if (st.column_type(0) == ColumnType::Integer) return std::to_string(TRY(st.integer(0)));
  return st.text(0);
}

bool is_plain_file(const std::string& path) {
  return !path.empty() && path != ":memory:" && !path.starts_with("file:");
}

// Takes group and other permissions off an existing file of ours.
void make_private(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 077) != 0) (void)::chmod(path.c_str(), st.st_mode & 0700);
}

// SQLite creates the database with the process's default permissions and
// gives its -wal and -shm files those of the database; creating the file
// first with 0600 therefore covers all three.
void create_private(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // A failure is left for SQLite to report in its own terms.
}

}  // namespace

Result<Store> Store::open(const std::filesystem::path& path) {
  const std::string name = path.string();
  const bool plain = is_plain_file(name) && name.find('\0') == std::string::npos;
  if (plain) {
    create_private(name);
    make_private(name);
  }

  Connection db = TRY(Connection::open(name, OPEN_FLAGS));
  // SQLite opens a file it may not write read-only without a word; every
  // later write would then fail, and the program would record nothing while
  // seeming to run.
  if (db.read_only())
    return std::unexpected(DbError{SQLITE_READONLY, "the database file is read-only to this program"});
  TRY(db.busy_timeout(BUSY_TIMEOUT_MS));

  // Every tick commits a few small rows. With the write-ahead log a commit
  // appends the changed pages to the log and syncs that one file, where a
  // rollback journal copies the old pages out and syncs both files: fewer
  // syncs for the program's steady stream of small commits. The mode is
  // kept in the file, and every file the program made is in it. A file
  // system that cannot hold the log's index answers with another mode.
  const std::string mode = TRY(pragma_text(db, "pragma journal_mode = WAL"));
  if (sqlite3_stricmp(mode.c_str(), "wal") != 0)
    return std::unexpected(DbError{SQLITE_ERROR, "the journal mode stayed " + mode + " instead of wal"});
  if (plain) {
    make_private(name + "-wal");
    make_private(name + "-shm");
  }

  // FULL syncs the log at every commit, so a minute once written survives a
  // power cut; NORMAL syncs only at checkpoints, and a power cut could take
  // back the commits made since. FULL is the library's default, stated so
  // that no build of SQLite changes it.
  TRY(db.exec("pragma synchronous = FULL"));

  // Deleted content (sent screenshots, notes, sites of pruned minutes) is
  // overwritten in the file rather than left readable in free pages.
  if (TRY(pragma_text(db, "pragma secure_delete = ON")) != "1")
    return std::unexpected(DbError{SQLITE_ERROR, "secure delete stayed off"});

  TRY(bring_up_to_date(db));
  return Store(std::move(db));
}

std::int64_t Store::change_count() const { return db_.total_changes() - progress_changes_; }

Result<std::optional<std::string>> Store::meta_text(std::string_view key) {
  Statement st = TRY(db_.prepare("select value from meta where key = ?1"));
  TRY(st.bind(1, key));
  if (!TRY(st.step())) return std::optional<std::string>{};
  return std::optional<std::string>{TRY(st.text(0))};
}

Done Store::set_meta_text(std::string_view key, std::string_view text) {
  return db_.run(
      "insert into meta (key, value) values (?1, ?2)\n"
      "on conflict (key) do update set value = excluded.value",
      key, text);
}

Done Store::delete_meta(std::string_view key) {
  return db_.run("delete from meta where key = ?1", key);
}

namespace detail {

std::optional<tracker_core::json::Out> parse_any(const std::string& text) noexcept {
  try {
    auto value = tracker_core::json::Out::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::string canonical_id(std::string_view id) {
  if (auto u = tracker_core::Uuid::parse(id)) return u->text();
  return std::string(id);
}

}  // namespace detail

}  // namespace quorvane_lib::store
