#include "apps/desktop/app/store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>

#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/testing/sql_hooks.h"
#include "apps/desktop/app/store/testing/store_probe.h"
#include "tracker-core/json.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::store {
namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;
using Columns = std::vector<std::string>;

// Every table of a current file, its columns in the order a new file has them.
const std::map<std::string, Columns>& full_schema() {
  static const std::map<std::string, Columns> schema{
      {"sessions",
       {"id text pk1", "started_ms integer not null", "ended_ms integer", "end_reason text",
        "last_activity_ms integer not null", "version integer not null default 1",
        "sent_version integer not null default 0", "last_action_ms integer"}},
      {"breaks",
       {"id text pk1", "session_id text not null", "started_ms integer not null", "ended_ms integer",
        "version integer not null default 1", "sent_version integer not null default 0", "request_id text"}},
      {"requests",
       {"id text pk1", "session_id text not null", "kind text not null", "source text not null", "note text",
        "started_ms integer", "ended_ms integer", "status text not null default 'pending'",
        "created_ms integer not null", "version integer not null default 1",
        "sent_version integer not null default 0"}},
      {"minutes",
       {"minute_ms integer pk1", "session_id text not null", "state text not null", "app text", "site text",
        "version integer not null default 1", "sent_version integer not null default 0",
        "game integer not null default 0", "input integer", "agent text", "active_seconds integer", "also_app text",
        "also_site text", "also_game integer not null default 0", "agent_wait text",
        "agent_remote integer not null default 0", "machine text"}},
      {"project_spans",
       {"id text pk1", "session_id text not null", "project_id text not null", "started_ms integer not null",
        "ended_ms integer", "version integer not null default 1", "sent_version integer not null default 0",
        "task_id text"}},
      {"unusual",
       {"id text pk1", "session_id text not null", "reason text not null", "detail text",
        "started_ms integer not null", "ended_ms integer", "version integer not null default 1",
        "sent_version integer not null default 0"}},
      {"ai_use",
       {"session_id text not null pk1", "bucket_ms integer not null pk2", "agent text not null pk3",
        "model text not null pk4", "input integer not null default 0", "output integer not null default 0",
        "cache_read integer not null default 0", "cache_write integer not null default 0",
        "cache_write_1h integer not null default 0", "reasoning integer not null default 0",
        "version integer not null default 1", "sent_version integer not null default 0",
        "limit_hits integer not null default 0"}},
      {"meta", {"key text pk1", "value text not null"}},
      {"screenshots",
       {"id text pk1", "session_id text not null", "taken_ms integer not null", "jpeg blob", "hidden text"}},
      {"quick_notes",
       {"client_id text pk1", "body text not null", "project_id text", "task_id text",
        "shared integer not null default 0", "post integer not null default 0", "written_ms integer not null"}},
      {"quick_note_pictures",
       {"id text pk1", "client_id text not null", "name text not null", "bytes blob",
        "state integer not null default 0", "tries integer not null default 0"}},
  };
  return schema;
}

// The first version's tables, as old files have them.
constexpr const char* OLD_SCHEMA = R"sql(
create table sessions (id text primary key, started_ms integer not null, ended_ms integer, end_reason text,
  last_activity_ms integer not null, version integer not null default 1, sent_version integer not null default 0);
create table breaks (id text primary key, session_id text not null, started_ms integer not null, ended_ms integer,
  version integer not null default 1, sent_version integer not null default 0);
create table requests (id text primary key, session_id text not null, kind text not null, source text not null,
  note text, started_ms integer, ended_ms integer, status text not null default 'pending',
  created_ms integer not null, version integer not null default 1, sent_version integer not null default 0);
create table minutes (minute_ms integer primary key, session_id text not null, state text not null, app text,
  site text, version integer not null default 1, sent_version integer not null default 0);
create table project_spans (id text primary key, session_id text not null, project_id text not null,
  started_ms integer not null, ended_ms integer, version integer not null default 1,
  sent_version integer not null default 0);
create table unusual (id text primary key, session_id text not null, reason text not null, detail text,
  started_ms integer not null, ended_ms integer, version integer not null default 1,
  sent_version integer not null default 0);
create table ai_use (session_id text not null, bucket_ms integer not null, agent text not null,
  model text not null, input integer not null default 0, output integer not null default 0,
  cache_read integer not null default 0, cache_write integer not null default 0,
  reasoning integer not null default 0, version integer not null default 1,
  sent_version integer not null default 0, primary key (session_id, bucket_ms, agent, model));
create table meta (key text primary key, value text not null);
create table screenshots (id text primary key, session_id text not null, taken_ms integer not null, jpeg blob);
insert into sessions (id, started_ms, last_activity_ms) values ('0190a0b0-c0d0-70e0-80f0-000000000001', 1, 2);
insert into minutes (minute_ms, session_id, state, app) values (60000, '0190a0b0-c0d0-70e0-80f0-000000000001',
  'active', 'Editor');
insert into meta (key, value) values ('lastEmail', '"a@b.c"');
)sql";

// The column groups each release added, in order.
const std::vector<std::vector<std::string>> RELEASES{
    {"alter table breaks add column request_id text"},
    {"alter table minutes add column game integer not null default 0"},
    {"alter table minutes add column input integer"},
    {"alter table minutes add column agent text"},
    {"alter table minutes add column active_seconds integer"},
    {"alter table minutes add column also_app text", "alter table minutes add column also_site text",
     "alter table minutes add column also_game integer not null default 0"},
    {"alter table screenshots add column hidden text"},
    {"alter table sessions add column last_action_ms integer"},
    {"alter table project_spans add column task_id text"},
    {"alter table minutes add column agent_wait text",
     "alter table minutes add column agent_remote integer not null default 0"},
    {"alter table minutes add column machine text"},
    {"alter table ai_use add column limit_hits integer not null default 0"},
    {"alter table ai_use add column cache_write_1h integer not null default 0"},
};

Connection raw(const std::string& path) {
  auto c = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c) << c.error().text();
  return std::move(*c);
}

// The statements of the first `releases` releases.
std::vector<std::string> releases_up_to(int releases) {
  std::vector<std::string> out;
  for (int r = 0; r < releases; ++r) out.insert(out.end(), RELEASES[r].begin(), RELEASES[r].end());
  return out;
}

// A file with the first schema changed by the given statements.
void old_file(const std::string& path, const std::vector<std::string>& statements) {
  Connection db = raw(path);
  ASSERT_TRUE(db.exec("begin"));
  ASSERT_TRUE(db.exec(OLD_SCHEMA));
  for (const auto& sql : statements) ASSERT_TRUE(db.exec(sql)) << sql;
  ASSERT_TRUE(db.exec("commit"));
}

std::string scalar(Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) return "<" + st.error().text() + ">";
  auto row = st->step();
  if (!row || !*row) return "<no row>";
  switch (st->column_type(0)) {
    case ColumnType::Null: return "<null>";
    case ColumnType::Integer: return std::to_string(*st->integer(0));
    default: return *st->text(0);
  }
}

Columns columns(Connection& db, const std::string& table) {
  auto st = db.prepare("select name, type, \"notnull\", dflt_value, pk from pragma_table_info(?1)");
  EXPECT_TRUE(st);
  EXPECT_TRUE(st->bind(1, table));
  Columns out;
  while (st->step().value_or(false)) {
    std::string type = *st->text(1);
    for (char& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string c = *st->text(0) + " " + type;
    if (*st->integer(2)) c += " not null";
    if (auto d = st->opt_text(3).value()) c += " default " + *d;
    if (auto pk = *st->integer(4)) c += " pk" + std::to_string(pk);
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> tables(Connection& db) {
  auto st = db.prepare("select name from sqlite_schema where type = 'table' order by name");
  std::vector<std::string> out;
  while (st->step().value_or(false)) out.push_back(*st->text(0));
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  Store open() {
    auto s = Store::open(path_);
    EXPECT_TRUE(s) << s.error().text();
    return std::move(*s);
  }

  tracker_core::testing::TempFolder dir_;
  std::string path_ = dir_.file("tracker.db");
};

TEST_F(StoreTest, NewFileGetsTheWholeSchema) {
  Store store = open();
  Connection& db = StoreProbe::connection(store);
  std::vector<std::string> names;
  for (const auto& [name, cols] : full_schema()) {
    names.push_back(name);
    EXPECT_THAT(columns(db, name), ElementsAreArray(cols)) << name;
  }
  EXPECT_THAT(tables(db), ElementsAreArray(names));
  // No indexes besides the primary keys' own, no triggers, no views.
  EXPECT_EQ(scalar(db, "select count(*) from sqlite_schema where type != 'table' and sql is not null"), "0");
}

TEST_F(StoreTest, ConnectionSettings) {
  Store store = open();
  Connection& db = StoreProbe::connection(store);
  EXPECT_EQ(scalar(db, "pragma journal_mode"), "wal");
  EXPECT_EQ(scalar(db, "pragma secure_delete"), "1");
  EXPECT_EQ(scalar(db, "pragma busy_timeout"), "5000");
  EXPECT_EQ(scalar(db, "pragma synchronous"), "2") << "FULL, the library's default, is kept";
  // A second connection sees the file in WAL mode too: it is a property of
  // the file, not only of this connection.
  Connection other = raw(path_);
  EXPECT_EQ(scalar(other, "pragma journal_mode"), "wal");
}

TEST_F(StoreTest, OpenFailsWhereWalCannotBeOn) {
  auto s = Store::open(":memory:");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("journal mode stayed memory"), std::string::npos) << s.error().message;
}

TEST_F(StoreTest, OpenFailures) {
  EXPECT_FALSE(Store::open(dir_.path() / "missing" / "tracker.db"));
  std::ofstream(path_) << std::string(4096, 'x');
  auto s = Store::open(path_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, SQLITE_NOTADB);
}

// Files as each earlier release left them: the first schema plus the column
// groups of the releases up to it. Each migrates to the current schema with
// its rows kept, and a second open changes nothing.
class OlderFile : public StoreTest, public ::testing::WithParamInterface<int> {};

TEST_P(OlderFile, MigratesAndReopensUnchanged) {
  const int releases = GetParam();
  old_file(path_, releases_up_to(releases));
  {
    testing::SqlHooks hooks;
    Store store = open();
    Connection& db = StoreProbe::connection(store);
    for (const auto& [name, cols] : full_schema())
      EXPECT_THAT(columns(db, name), UnorderedElementsAreArray(cols)) << name;
    int expected_alters = 0;
    for (std::size_t r = releases; r < RELEASES.size(); ++r) expected_alters += static_cast<int>(RELEASES[r].size());
    EXPECT_EQ(hooks.count_containing("alter table"), expected_alters);
    EXPECT_EQ(scalar(db, "select app || ',' || game || ',' || also_game || ',' || agent_remote from minutes"),
              "Editor,0,0,0");
    EXPECT_EQ(scalar(db, "select count(*) from sessions"), "1");
    EXPECT_EQ(store.meta<std::string>("lastEmail").value(), "a@b.c");
  }
  std::string schema_version;
  {
    Connection db = raw(path_);
    schema_version = scalar(db, "pragma schema_version");
  }
  testing::SqlHooks hooks;
  Store store = open();
  EXPECT_EQ(hooks.count_containing("alter table"), 0);
  EXPECT_EQ(scalar(StoreProbe::connection(store), "pragma schema_version"), schema_version);
  EXPECT_EQ(store.change_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(EachRelease, OlderFile, ::testing::Range(0, 14));

// A file from before the later tables existed gets them.
TEST_F(StoreTest, OlderFileWithoutLaterTables) {
  old_file(path_, {"drop table ai_use", "drop table screenshots"});
  Store store = open();
  for (const auto& [name, cols] : full_schema())
    EXPECT_THAT(columns(StoreProbe::connection(store), name), UnorderedElementsAreArray(cols)) << name;
}

// An older release added a group's columns one commit at a time and tested
// only the first; a file it left half-way is completed.
TEST_F(StoreTest, HalfAppliedGroupsAreCompleted) {
  std::vector<std::string> statements;
  for (const auto& sql : releases_up_to(11))
    if (sql.find("also_site") == std::string::npos && sql.find("also_game") == std::string::npos &&
        sql.find("agent_remote") == std::string::npos)
      statements.push_back(sql);
  old_file(path_, statements);
  Store store = open();
  EXPECT_THAT(columns(StoreProbe::connection(store), "minutes"), UnorderedElementsAreArray(full_schema().at("minutes")));
}

// A group whose second column fails adds none of its columns, and the next
// open adds them all.
TEST_F(StoreTest, ColumnGroupIsAllOrNothing) {
  old_file(path_, releases_up_to(5));
  {
    testing::SqlHooks hooks;
    hooks.deny_alter = 2;  // the group's also_site
    auto s = Store::open(path_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, SQLITE_AUTH);
  }
  {
    Connection db = raw(path_);
    EXPECT_EQ(scalar(db, "select count(*) from pragma_table_info('minutes') where name like 'also%'"), "0");
  }
  Store store = open();
  EXPECT_THAT(columns(StoreProbe::connection(store), "minutes"), UnorderedElementsAreArray(full_schema().at("minutes")));
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST_F(StoreTest, FilesAreReadableByTheUserAlone) {
  Umask umask(022);
  {
    Store store = open();
    ASSERT_TRUE(store.set_meta("lastEmail", std::string("a@b.c")));
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(path_ + suffix), 0600u) << suffix;
  }
  // Files an earlier version left open to others are closed up.
  const std::string older = dir_.file("older.db");
  {
    Connection db = raw(older);
    ASSERT_TRUE(db.exec("pragma journal_mode = wal; create table x (a); insert into x values (1)"));
    Connection keep = raw(older);  // keeps -wal and -shm from being removed on close
    ASSERT_EQ(mode_of(older), 0644u);
    ASSERT_EQ(mode_of(older + "-wal"), 0644u);
    auto s = Store::open(older);
    ASSERT_TRUE(s);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(older + suffix), 0600u) << suffix;
  }
}

// Makes file modes bind the calling thread even when it runs as root: the
// capability that lets root write any file is taken out of the thread's
// effective set while the object lives. SQLite opens files on the calling
// thread.
class ModesBindRoot {
 public:
  ModesBindRoot() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    changed_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~ModesBindRoot() {
    if (changed_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  ModesBindRoot(const ModesBindRoot&) = delete;
  ModesBindRoot& operator=(const ModesBindRoot&) = delete;

  // False when running as root and the capability could not be dropped.
  bool ok() const { return ::geteuid() != 0 || changed_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

// SQLite opens a file it may not write read-only without a word; the store
// must refuse it rather than start and then fail every write.
TEST_F(StoreTest, OpenFailsOnAFileItCannotWrite) {
  {
    Store store = open();
    ASSERT_TRUE(store.set_meta("lastEmail", std::string("a@b.c")));
  }
  ASSERT_EQ(::chmod(path_.c_str(), 0400), 0);
  {
    ModesBindRoot modes;
    if (!modes.ok()) GTEST_SKIP() << "running as root without the right to drop CAP_DAC_OVERRIDE";
    auto s = Store::open(path_);
    ASSERT_FALSE(s) << "a write-protected file was opened";
    EXPECT_EQ(s.error().code, SQLITE_READONLY) << s.error().text();
  }
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  Store store = open();
  EXPECT_EQ(store.meta<std::string>("lastEmail").value(), "a@b.c") << "the file is left as it was";
}

// The same through a read-only name, which binds root too.
TEST_F(StoreTest, OpenFailsOnAReadOnlyConnection) {
  { Store store = open(); }
  auto s = Store::open("file:" + path_ + "?mode=ro");
  ASSERT_FALSE(s) << "a read-only connection was accepted";
  EXPECT_EQ(s.error().code, SQLITE_READONLY) << s.error().text();
}

struct Pick {
  std::string name;
  std::int64_t count = 0;
  friend bool operator==(const Pick&, const Pick&) = default;
};

bool read_json(tracker_core::json::Value v, Pick& out, std::string& err) {
  tracker_core::json::Reader r(v);
  r.required("name", out.name).optional("count", out.count);
  if (!r.ok()) err = r.error();
  return r.ok();
}

void to_json(tracker_core::json::Out& j, const Pick& p) { j = {{"name", p.name}, {"count", p.count}}; }

TEST_F(StoreTest, MetaReadsTypedValuesOrNothing) {
  Store store = open();
  auto put = [&](const char* key, const char* text) {
    auto st = StoreProbe::connection(store).prepare("insert or replace into meta (key, value) values (?1, ?2)");
    ASSERT_TRUE(st->bind_all(key, text));
    ASSERT_TRUE(st->run());
  };
  put("empty", "");
  put("garbage", "{not json");
  put("text", "\"yes\"");
  put("flag", "true");
  put("number", "12");
  put("fraction", "1.5");
  put("pick", R"({"count":3,"name":"p","other":[1]})");
  put("twice", R"({"name":"p","name":"q"})");

  EXPECT_EQ(store.meta<bool>("missing").value(), std::nullopt);
  EXPECT_EQ(store.meta<bool>("empty").value(), std::nullopt);
  EXPECT_EQ(store.meta<bool>("garbage").value(), std::nullopt);
  EXPECT_EQ(store.meta<bool>("text").value(), std::nullopt);
  EXPECT_EQ(store.meta<bool>("flag").value(), true);
  EXPECT_EQ(store.meta<std::string>("text").value(), "yes");
  EXPECT_EQ(store.meta<std::string>("flag").value(), std::nullopt);
  EXPECT_EQ(store.meta<std::int64_t>("number").value(), 12);
  EXPECT_EQ(store.meta<std::int64_t>("fraction").value(), std::nullopt);
  EXPECT_EQ(store.meta<Pick>("pick").value(), (Pick{"p", 3}));
  EXPECT_EQ(store.meta<Pick>("twice").value(), std::nullopt);
  EXPECT_EQ(store.meta<Pick>("number").value(), std::nullopt);
  EXPECT_EQ(store.meta<tracker_core::json::Out>("pick").value()->at("other"), tracker_core::json::Out({1}));
  EXPECT_EQ(store.meta<tracker_core::json::Out>("garbage").value(), std::nullopt);
  EXPECT_EQ(store.meta<tracker_core::json::Out>("empty").value(), std::nullopt);
}

TEST_F(StoreTest, MetaWritesCompactJson) {
  Store store = open();
  Connection& db = StoreProbe::connection(store);
  auto stored = [&](const char* key) { return scalar(db, std::string("select value from meta where key = '") + key + "'"); };

  ASSERT_TRUE(store.set_meta("n", std::int64_t{-5}));
  EXPECT_EQ(stored("n"), "-5");
  EXPECT_EQ(store.meta<std::int64_t>("n").value(), -5);
  ASSERT_TRUE(store.set_meta("flag", true));
  EXPECT_EQ(stored("flag"), "true");
  ASSERT_TRUE(store.set_meta("list", std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stored("list"), R"(["a","b"])");
  ASSERT_TRUE(store.set_meta("pick", Pick{"x", 2}));
  EXPECT_EQ(stored("pick"), R"({"name":"x","count":2})");
  ASSERT_TRUE(store.set_meta("pick", Pick{"y", 1}));
  EXPECT_EQ(store.meta<Pick>("pick").value(), (Pick{"y", 1})) << "a write replaces";

  ASSERT_TRUE(store.delete_meta("pick"));
  EXPECT_EQ(store.meta<Pick>("pick").value(), std::nullopt);
  EXPECT_TRUE(store.delete_meta("pick")) << "deleting a missing key succeeds";
}

TEST_F(StoreTest, MetaDatabaseFailuresAreErrors) {
  Store store = open();
  ASSERT_TRUE(StoreProbe::connection(store).exec("insert into meta values ('blob', x'01')"));
  EXPECT_EQ(store.meta<bool>("blob").error().code, SQLITE_MISMATCH) << "a stored value of the wrong type";
  ASSERT_TRUE(StoreProbe::connection(store).exec("drop table meta"));
  EXPECT_FALSE(store.meta<bool>("x"));
  EXPECT_FALSE(store.set_meta("x", true));
  EXPECT_FALSE(store.delete_meta("x"));
}

TEST_F(StoreTest, ChangeCountCountsRowsChanged) {
  Store store = open();
  EXPECT_EQ(store.change_count(), 0);
  ASSERT_TRUE(store.set_meta("a", true));
  ASSERT_TRUE(store.set_meta("b", true));
  ASSERT_TRUE(store.delete_meta("missing"));
  EXPECT_EQ(store.change_count(), 2);
}

}  // namespace
}  // namespace quorvane_lib::store
