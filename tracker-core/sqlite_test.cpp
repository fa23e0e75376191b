#include "tracker-core/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::sqlite {
namespace {

constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open(dir_.file("t.db"), OPEN_FLAGS);
    ASSERT_TRUE(c) << c.error().text();
    db_ = std::move(*c);
    ASSERT_TRUE(db_.exec("create table t (k integer primary key, i integer, s text, b blob, r real)"));
  }

  // The one value a single-row, single-column query gives, as text.
  std::string scalar(const std::string& sql) {
    auto st = db_.prepare(sql);
    EXPECT_TRUE(st) << st.error().text();
    if (!st) return "<prepare failed>";
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    if (!row || !*row) return "<no row>";
    if (st->column_type(0) == ColumnType::Null) return "<null>";
    if (st->column_type(0) == ColumnType::Integer) return std::to_string(*st->integer(0));
    return *st->text(0);
  }

  testing::TempFolder dir_;
  Connection db_;
};

TEST_F(SqliteTest, ColumnReadsCheckTheStoredClass) {
  ASSERT_TRUE(db_.exec("insert into t values (1, 7, '7', x'07', 7.5), (2, null, null, null, null)"));
  auto st = db_.prepare("select i, s, b, r from t order by k");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->integer(0), 7);
  EXPECT_EQ(st->text(1), "7");
  EXPECT_EQ(st->blob(2), std::vector<std::uint8_t>{7});
  EXPECT_EQ(st->opt_integer(0).value(), std::optional<std::int64_t>{7});

  // Never converted: text is not an integer, an integer is not text, a real
  // is neither.
  EXPECT_EQ(st->text(0).error().code, SQLITE_MISMATCH);
  EXPECT_EQ(st->integer(1).error().code, SQLITE_MISMATCH);
  EXPECT_EQ(st->integer(2).error().code, SQLITE_MISMATCH);
  EXPECT_EQ(st->blob(1).error().code, SQLITE_MISMATCH);
  EXPECT_EQ(st->integer(3).error().code, SQLITE_MISMATCH);
  EXPECT_EQ(st->opt_text(3).error().code, SQLITE_MISMATCH);
  EXPECT_NE(st->integer(1).error().message.find("column s holds text where integer is wanted"), std::string::npos)
      << st->integer(1).error().message;
  EXPECT_EQ(st->integer(9).error().code, SQLITE_RANGE);

  // Null only through the optional reads.
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->integer(0).error().code, SQLITE_MISMATCH);
  EXPECT_EQ(st->text(1).error().code, SQLITE_MISMATCH);
  EXPECT_EQ(st->opt_integer(0).value(), std::optional<std::int64_t>{});
  EXPECT_EQ(st->opt_text(1).value(), std::optional<std::string>{});
  EXPECT_EQ(st->opt_blob(2).value(), std::optional<std::vector<std::uint8_t>>{});
  EXPECT_EQ(st->opt_flag(0).value(), std::optional<bool>{});

  ASSERT_EQ(st->step(), false);
  EXPECT_EQ(st->integer(0).error().code, SQLITE_MISUSE) << "no row is ready";
}

TEST_F(SqliteTest, NumberReadsTakeIntegersAndRealsOnly) {
  ASSERT_TRUE(db_.exec("insert into t values (1, 7, '7', x'07', 7.5), (2, null, null, null, null)"));
  auto st = db_.prepare("select i, r, s, b from t order by k");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->opt_number(0).value(), std::optional<double>{7.0});
  EXPECT_EQ(st->opt_number(1).value(), std::optional<double>{7.5});
  EXPECT_EQ(st->opt_number(2).error().code, SQLITE_MISMATCH);
  EXPECT_EQ(st->opt_number(3).error().code, SQLITE_MISMATCH);
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->opt_number(0).value(), std::optional<double>{});
  EXPECT_EQ(st->opt_number(1).value(), std::optional<double>{});
}

TEST_F(SqliteTest, ReadOnlyConnectionsSaySo) {
  EXPECT_FALSE(db_.read_only());
  auto ro = Connection::open(dir_.file("t.db"), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(ro) << ro.error().text();
  EXPECT_TRUE(ro->read_only());
  EXPECT_EQ(ro->exec("insert into t (k) values (1)").error().code & 0xff, SQLITE_READONLY);
}

TEST_F(SqliteTest, ConnectionSettings) {
  ASSERT_TRUE(db_.busy_timeout(1234));
  EXPECT_EQ(scalar("pragma busy_timeout"), "1234");
  ASSERT_TRUE(db_.make_defensive());
  // Defensive mode refuses writing the schema table even where the schema
  // may otherwise be edited by hand.
  ASSERT_TRUE(db_.exec("pragma writable_schema = on"));
  EXPECT_FALSE(db_.exec("update sqlite_schema set sql = sql"));
}

TEST_F(SqliteTest, EmptyTextAndBlobAreBoundAsEmptyNotNull) {
  auto ins = db_.prepare("insert into t (k, s, b) values (?1, ?2, ?3)");
  ASSERT_TRUE(ins);
  ASSERT_TRUE(ins->bind_all(std::int64_t{1}, std::string_view{}));
  ASSERT_TRUE(ins->bind_blob(3, {}));
  ASSERT_TRUE(ins->run());
  EXPECT_EQ(scalar("select typeof(s) || ',' || typeof(b) || ',' || length(b) from t"), "text,blob,0");

  auto st = db_.prepare("select s, b from t");
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->text(0), "");
  EXPECT_EQ(st->blob(1), std::vector<std::uint8_t>{});
  EXPECT_EQ(st->opt_blob(1).value(), std::optional<std::vector<std::uint8_t>>{std::vector<std::uint8_t>{}});
}

TEST_F(SqliteTest, BindingIsPositionalAndChecked) {
  auto ins = db_.prepare("insert into t (k, i, s) values (?1, ?2, ?3)");
  ASSERT_TRUE(ins);
  ASSERT_TRUE(ins->bind_all(std::int64_t{5}, std::optional<std::int64_t>{}, std::optional<std::string>{"x"}));
  EXPECT_EQ(ins->bind(4, std::int64_t{1}).error().code, SQLITE_RANGE);
  ASSERT_TRUE(ins->run());
  EXPECT_EQ(scalar("select quote(i) || quote(s) from t where k = 5"), "NULL'x'");

  // A text with an embedded NUL keeps all its bytes.
  auto nul = db_.prepare("select length(cast(?1 as blob))");
  ASSERT_TRUE(nul->bind(1, std::string_view("a\0b", 3)));
  ASSERT_EQ(nul->step(), true);
  EXPECT_EQ(nul->integer(0), 3);
}

TEST_F(SqliteTest, FailuresCarryExtendedCodesAndMessages) {
  auto bad = db_.prepare("select nope from t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, SQLITE_ERROR);
  EXPECT_NE(bad.error().message.find("no such column"), std::string::npos);

  EXPECT_EQ(db_.prepare("select 1; select 2").error().code, SQLITE_MISUSE);
  EXPECT_EQ(db_.prepare("  ").error().code, SQLITE_MISUSE);
  EXPECT_TRUE(db_.prepare("select 1;  \n"));

  ASSERT_TRUE(db_.exec("insert into t (k) values (1)"));
  auto dup = db_.prepare("insert into t (k) values (1)");
  EXPECT_EQ(dup->run().error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(db_.exec("insert into t (k) values (1)").error().code, SQLITE_CONSTRAINT_PRIMARYKEY);

  auto nowhere = Connection::open(dir_.file("no/such/folder/x.db"), OPEN_FLAGS);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().code & 0xff, SQLITE_CANTOPEN);
  EXPECT_EQ(Connection::open(std::string("a\0b", 3), OPEN_FLAGS).error().code, SQLITE_CANTOPEN);
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::begin(db_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db_.exec("insert into t (k) values (1)"));
  }
  EXPECT_TRUE(db_.autocommit());
  EXPECT_EQ(scalar("select count(*) from t"), "0");
  {
    auto tx = Transaction::begin(db_, "BEGIN IMMEDIATE");
    ASSERT_TRUE(db_.exec("insert into t (k) values (2)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->commit()) << "a second commit is refused";
  }
  EXPECT_EQ(scalar("select group_concat(k) from t"), "2");
}

// A failed COMMIT can leave the transaction open; the guard must close it.
TEST_F(SqliteTest, FailedCommitLeavesNothingOpen) {
  ASSERT_TRUE(db_.exec(
      "pragma foreign_keys = on;"
      "create table parent (id integer primary key);"
      "create table child (id integer primary key, p integer references parent(id) deferrable initially deferred)"));
  {
    auto tx = Transaction::begin(db_);
    ASSERT_TRUE(db_.exec("insert into child values (1, 99)"));
    auto ok = tx->commit();
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().code, SQLITE_CONSTRAINT_FOREIGNKEY);
    EXPECT_FALSE(db_.autocommit()) << "SQLite keeps it open after this failure";
  }
  EXPECT_TRUE(db_.autocommit());
  EXPECT_EQ(scalar("select count(*) from child"), "0");
}

// When SQLite has already rolled back by itself the guard sends no ROLLBACK.
TEST_F(SqliteTest, GuardRollsBackOnlyAnOpenTransaction) {
  std::vector<std::string> statements;
  sqlite3_trace_v2(
      db_.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(p)));
        return 0;
      },
      &statements);
  ASSERT_TRUE(db_.exec("create trigger stop before insert on t when new.k = 3 begin select raise(rollback, 'stop'); end"));
  statements.clear();
  {
    auto tx = Transaction::begin(db_);
    ASSERT_TRUE(db_.exec("insert into t (k) values (1)"));
    EXPECT_FALSE(db_.exec("insert into t (k) values (3)"));
    EXPECT_TRUE(db_.autocommit());
  }
  for (const auto& s : statements) EXPECT_NE(s, "ROLLBACK");
  sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr);
  EXPECT_EQ(scalar("select count(*) from t"), "0");
}

}  // namespace
}  // namespace tracker_core::sqlite
