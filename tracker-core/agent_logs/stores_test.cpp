#include "tracker-core/agent_logs/stores.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>

#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::agent_logs::stores {
namespace {

using tracker_core::testing::names_in;
using tracker_core::testing::TempFolder;

// Another program's connection to its store, as the test builds it.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~Writer() { sqlite3_close(db_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
  }
  // A message row; data is written as an SQL text literal.
  void add(std::string_view table, std::string_view time_created, std::string_view data,
           std::string_view type = "") {
    std::string literal = "'";
    for (char c : data) literal += c == '\'' ? std::string("''") : std::string(1, c);
    literal += "'";
    if (table == "message")
      exec("INSERT INTO message (time_created, data) VALUES (" + std::string(time_created) + ", " + literal + ")");
    else
      exec("INSERT INTO session_message (time_created, type, data) VALUES (" + std::string(time_created) + ", '" +
           std::string(type) + "', " + literal + ")");
  }

 private:
  sqlite3* db_ = nullptr;
};

void make_tables(Writer& w) {
  w.exec("CREATE TABLE message (id INTEGER PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT)");
  w.exec("CREATE TABLE session_message (id INTEGER PRIMARY KEY, time_created INTEGER, type TEXT, data TEXT)");
}

constexpr std::int64_t SINCE = 1'700'000'000'000;

TEST(StoreQuery, Text) {
  const std::string sql = select("message", "NULL", "json_extract(j, '$.role') = 'assistant'");
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const auto end = sql.find('\n', start);
    lines.push_back(sql.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "WITH r AS (");
  EXPECT_EQ(lines[1], "           SELECT time_created AS row_created, NULL AS kind,");
  EXPECT_EQ(lines[2], "                  CASE WHEN json_valid(data) THEN data END AS j");
  EXPECT_EQ(lines[3], "           FROM message");
  EXPECT_EQ(lines[4], "           WHERE time_created >= ?1 - 86400000)");
  EXPECT_EQ(lines[5],
            "         SELECT CASE WHEN json_type(j, '$.time.created') IN ('integer', 'real') THEN "
            "json_extract(j, '$.time.created') END, row_created,");
  EXPECT_TRUE(lines[6].starts_with("                COALESCE(CASE WHEN json_type(j, '$.modelID') = 'text' AND "
                                   "length(json_extract(j, '$.modelID')) <= 120 THEN json_extract(j, '$.modelID') END, "));
  EXPECT_TRUE(lines[7].ends_with("THEN json_extract(j, '$.tokens.cache.write') END"));
  EXPECT_EQ(lines[8], "         FROM r");
  EXPECT_EQ(lines[9],
            "         WHERE j IS NOT NULL AND json_type(j, '$.tokens') = 'object' AND "
            "json_extract(j, '$.role') = 'assistant'");
}

TEST(StoreFacts, KeysAndCounts) {
  Row row;
  row.time = 1'700'000'000'000;
  row.model = "m1";
  row.provider = "p1";
  row.input = 10;
  row.output = 20;
  row.reasoning = 5;
  row.cache_read = 100;
  row.cache_write = 0;
  auto facts = facts_of(row);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->time, 1'700'000'000'000);
  EXPECT_EQ(facts->model, "m1");
  ASSERT_EQ(facts->usages.size(), 1u);
  EXPECT_EQ(facts->usages[0].key, "1700000000000|m1|p1|10.20.5.100.0");
  EXPECT_EQ(facts->usages[0].tokens, (Tokens{10, 25, 100, 0, 0, 5}));

  row.model = "bad model";
  row.provider = std::string(81, 'p');
  row.time.reset();
  row.row_time = 1'700'000'000.9;
  row.output = 1e300;  // clamped, and the sum with the reasoning saturates
  row.input = -3;
  facts = facts_of(row);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->model, std::nullopt);
  EXPECT_EQ(facts->time, 1'700'000'000'900);
  EXPECT_EQ(facts->usages[0].key, "1700000000900|||0.18446744073709551615.5.100.0");
  EXPECT_EQ(facts->usages[0].tokens.output, std::numeric_limits<std::uint64_t>::max());

  Row empty;
  empty.time = 1;
  empty.input = 0;
  empty.output = -1;
  EXPECT_EQ(facts_of(empty), std::nullopt) << "no tokens";
  Row unusable;
  unusable.time = 0;
  unusable.row_time = 1;
  unusable.input = 1;
  EXPECT_EQ(facts_of(unusable)->time, std::nullopt) << "an unusable JSON time is still the one used";
  EXPECT_EQ(facts_of(unusable)->usages[0].key, "0|||1.0.0.0.0");
}

class Stores : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::filesystem::path path_ = folder_.path() / "opencode.db";
};

TEST_F(Stores, BothTablesSinceTheInstant) {
  {
    Writer w(path_);
    w.exec("PRAGMA journal_mode = WAL");
    make_tables(w);
    // message: rows in insertion order.
    w.add("message", "1700000000000",
          R"({"role":"assistant","time":{"created":1700000000},"modelID":"m1","providerID":"p1",)"
          R"("tokens":{"input":10,"output":20,"reasoning":5,"cache":{"read":100,"write":0}}})");
    w.add("message", "1700000000000", R"({"role":"user","tokens":{"input":7}})");
    w.add("message", "1700000005000", R"({"role":"assistant","model":{"id":"m2","providerID":"p2"},"tokens":{"output":3}})");
    w.add("message", "1700000000000", R"({"role":"assistant","time":{"created":1699999999999},"tokens":{"input":1}})");
    w.add("message", "1699950000000", R"({"role":"assistant","time":{"created":1700000009000},"tokens":{"input":2}})");
    w.add("message", "1699900000000", R"({"role":"assistant","time":{"created":1700000009000},"tokens":{"input":3}})");
    w.add("message", "1700000000000", R"({"role":"assistant","tokens":{"input":0}})");
    w.add("message", "1700000000000", R"({"role":"assistant","tokens":{"input":"12","output":4}})");
    w.add("message", "1700000000000", R"({"role":"assistant","tokens":[1]})");
    w.add("message", "1700000000000", R"({"role":"assistant","tokens":{"input":1})");
    w.add("message", "1700000000000",
          R"({"role":"assistant","modelID":")" + std::string(121, 'x') +
              R"(","model":{"id":"claude-x"},"tokens":{"input":1}})");
    // session_message: assistant and compaction rows.
    w.add("session_message", "1700000001000", R"({"tokens":{"output":8}})", "assistant");
    w.add("session_message", "1700000002000", R"({"tokens":{"output":9}})", "compaction");
    w.add("session_message", "1700000003000", R"({"tokens":{"output":10}})", "user");
  }
  const auto rows = read_rows(path_, SINCE);
  ASSERT_TRUE(rows);
  const auto facts = read(LogFormat::Opencode, path_, SINCE);
  std::vector<std::string> keys;
  for (const auto& f : facts) keys.push_back(f.usages.at(0).key.value_or("(none)"));
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "1700000000000|m1|p1|10.20.5.100.0",  // seconds in the JSON time
                      "1700000005000|m2|p2|0.3.0.0.0",      // the row's time; the nested model and provider
                      "1700000009000|||2.0.0.0.0",          // the JSON time decides, not the row's,
                                                            // once the row is within a day of the instant
                      "1700000000000|||0.4.0.0.0",          // a count written as text is 0
                      "1700000000000|claude-x||1.0.0.0.0",  // a model over 120 characters
                      "1700000001000|||0.8.0.0.0",
                      "1700000002000|||0.9.0.0.0",
                  }));
  EXPECT_EQ(rows->size(), 8u) << "the row whose counts are all 0 is read but gives no facts";

  // Read again unchanged: the same keys, so the counter adds nothing.
  const auto again = read(LogFormat::Opencode, path_, SINCE);
  EXPECT_EQ(again, facts);
}

// An SQL text literal of the JSON.
std::string literal(std::string_view json) {
  std::string out = "'";
  for (char c : json) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// An SQL blob literal of the bytes.
std::string hex(std::string_view bytes) {
  std::string out = "X'";
  for (unsigned char c : bytes) {
    constexpr char digits[] = "0123456789ABCDEF";
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + "'";
}

// An assistant message with the given members after its role.
std::string assistant(std::string_view more) {
  return R"({"role":"assistant","time":{"created":1700000000000},)" + std::string(more) + "}";
}

constexpr std::string_view TOKENS = R"("tokens":{"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5}})";

// Every row is read alike by the scan and by the message query; the scan
// alone decides every row but those that SQLite's JSON functions could read
// apart from it.
TEST_F(Stores, TheScanReadsRowsAsTheQueryDoes) {
  struct Case {
    std::string data;  // an SQL expression
    bool scanned;
    const char* what;
  };
  const std::string long_name(121, 'x');
  std::string accented;
  for (int i = 0; i < 120; ++i) accented += "\xC3\xA9";
  const Case cases[] = {
      {literal(assistant(R"("modelID":"m1","providerID":"p1",)" + std::string(TOKENS))), true, "plain"},
      {literal(R"({"role":"user",)" + std::string(TOKENS) + "}"), true, "the person's"},
      {literal(R"({"role":"assist\u0061nt",)" + std::string(TOKENS) + "}"), true, "an escaped role"},
      {literal(R"({"role":"user","role":"assistant",)" + std::string(TOKENS) + "}"), true, "the first of two keys"},
      {literal(R"({"r\u006fle":"assistant",)" + std::string(TOKENS) + "}"), true, "a key matched as written"},
      {literal(assistant(R"("model\u0049D":"m1","model":{"id":"m2"},)" + std::string(TOKENS))), true,
       "an escaped model key"},
      {literal(assistant(R"("modelID":")" + long_name + R"(","model":{"id":"m2"},)" + std::string(TOKENS))), true,
       "a model of 121 characters"},
      {literal(assistant(R"("modelID":")" + accented + R"(",)" + std::string(TOKENS))), true,
       "120 characters in 240 bytes"},
      {literal(assistant(R"("modelID":"m\u0000x",)" + std::string(TOKENS))), false, "an escaped NUL"},
      {literal(assistant(R"("modelID":5,"model":"m2","providerID":null,)" + std::string(TOKENS))), true,
       "names of other types"},
      {literal(assistant(R"("tokens":{"input":10.5})")), false, "a real count"},
      {literal(assistant(R"("tokens":{"input":1e3})")), false, "an exponent"},
      {literal(assistant(R"("tokens":{"input":"12","output":true,"cache":[1]})")), true,
       "counts of other types"},
      {literal(assistant(R"("tokens":{"reasoning":-0})")), true, "a negative zero"},
      {literal(assistant(R"("tokens":{"input":9223372036854775807})")), true, "the largest whole number"},
      {literal(assistant(R"("tokens":{"output":-9223372036854775808})")), true, "the smallest whole number"},
      {literal(assistant(R"("tokens":{"input":9223372036854775808})")), false, "past the limit"},
      {literal(R"({"role":"assistant","time":{"created":1700000000.5},)" + std::string(TOKENS) + "}"), false,
       "a real time"},
      {literal(R"({"role":"assistant","time":[1700000000000],)" + std::string(TOKENS) + "}"), true,
       "a time of another shape"},
      {literal(assistant(R"("tokens":[1,2])")), true, "tokens not an object"},
      {literal(R"({"role":"assistant"})"), true, "no tokens"},
      {literal(assistant(R"("tokens":{"input":1})") + "x"), false, "not JSON"},
      {literal(" \t\n" + assistant(std::string(TOKENS)) + "\r\n "), true, "white space around"},
      {"CAST(" + hex(assistant(R"("title":"caf\xE9",)" + std::string(TOKENS))) + " AS TEXT)", false,
       "a text that is not UTF-8"},
      {literal(assistant(R"("title":"\ud800",)" + std::string(TOKENS))), false, "a lone surrogate"},
      {literal(assistant(R"("title":"\ud83d\ude00",)" + std::string(TOKENS))), true, "a surrogate pair"},
      {literal("\xEF\xBB\xBF" + assistant(std::string(TOKENS))), false, "a byte order mark"},
      {"NULL", true, "no data"},
      {"12", true, "a number"},
      {hex(assistant(std::string(TOKENS))), false, "JSON in a blob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path_);
    {
      Writer w(path_);
      w.exec("PRAGMA synchronous = OFF");
      make_tables(w);
      w.exec("INSERT INTO message (time_created, data) VALUES (1700000000000, " + c.data + ")");
      // The same in the other table, where the kind filters instead.
      w.exec("INSERT INTO session_message (time_created, type, data) VALUES (1700000000000, 'compaction', " +
             c.data + ")");
    }
    const auto queried = read_rows(path_, SINCE, RowReading::Query);
    ASSERT_TRUE(queried);
    EXPECT_EQ(read_rows(path_, SINCE), queried);
    const auto alone = read_rows(path_, SINCE, RowReading::ScanAlone);
    EXPECT_EQ(alone.has_value(), c.scanned);
    if (alone) {
      EXPECT_EQ(alone, queried);
    }
  }
}

// Rows made by editing a message at random: wherever the scan decides a
// row itself, it reads it as the query does.
TEST_F(Stores, EditedRowsAreReadAlike) {
  const std::string base =
      R"({"role":"assistant","time":{"created":1700000000123},"modelID":"claude-x","providerID":"anthropic",)"
      R"("model":{"id":"m2","providerID":"p2"},"tokens":{"input":12,"output":345,"reasoning":6,)"
      R"("cache":{"read":7890,"write":12}},"cost":0.25,"title":"a \"quoted\" caf\u00e9"})";
  const std::string_view pieces[] = {"\"", "\\", "{", "}", "[", "]", ":", ",", "0", "9", "-", ".", "e",
                                     "u", "\\u0041", "\\u0000", "\xC3\xA9", "\xFF", "1.5", "\"role\":\"user\",",
                                     "\"tokens\":5,", "99999999999999999999", " ", "null", "\"m\u0000\""};
  std::mt19937 rng(5);
  Writer w(path_);
  w.exec("PRAGMA synchronous = OFF");
  make_tables(w);
  int scanned = 0;
  constexpr int ROWS = 300;
  for (int n = 0; n < ROWS; ++n) {
    std::string data = base;
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      const std::size_t at = rng() % data.size();
      const std::string_view piece = pieces[rng() % std::size(pieces)];
      switch (rng() % 3) {
        case 0: data.replace(at, 1, piece); break;
        case 1: data.insert(at, piece); break;
        default: data.erase(at, 1 + rng() % 4); break;
      }
    }
    SCOPED_TRACE(data);
    w.exec("DELETE FROM message");
    w.exec("INSERT INTO message (time_created, data) VALUES (1700000000000, CAST(" + hex(data) + " AS TEXT))");
    const auto queried = read_rows(path_, SINCE, RowReading::Query);
    ASSERT_TRUE(queried);
    EXPECT_EQ(read_rows(path_, SINCE), queried);
    if (const auto alone = read_rows(path_, SINCE, RowReading::ScanAlone)) {
      ++scanned;
      EXPECT_EQ(alone, queried);
    }
  }
  EXPECT_GT(scanned, ROWS / 4) << "the scan decides most rows itself";
}

// A table handed to the query after some of its rows were scanned gives its
// rows once.
TEST_F(Stores, ATableHandedOverGivesItsRowsOnce) {
  {
    Writer w(path_);
    make_tables(w);
    w.add("message", "1700000000000", assistant(R"("tokens":{"input":1})"));
    w.add("message", "1700000000000", assistant(R"("tokens":{"input":2.5})"));
    w.add("message", "1700000000000", assistant(R"("tokens":{"input":3})"));
    w.add("session_message", "1700000001000", R"({"tokens":{"output":8}})", "assistant");
  }
  const auto queried = read_rows(path_, SINCE, RowReading::Query);
  ASSERT_TRUE(queried);
  ASSERT_EQ(queried->size(), 4u);
  EXPECT_EQ(read_rows(path_, SINCE), queried);
  std::vector<LineFacts> expected;
  for (const Row& row : *queried) expected.push_back(*facts_of(row));
  EXPECT_EQ(read(LogFormat::Opencode, path_, SINCE), expected);
  std::vector<LineFacts> each;
  read_each(LogFormat::Opencode, path_, SINCE, [&](const LineFacts& f) { each.push_back(f); });
  EXPECT_EQ(each, expected);
}

TEST_F(Stores, FailuresGiveNothing) {
  {
    Writer w(path_);
    w.exec("CREATE TABLE message (time_created INTEGER, body TEXT)");
    w.exec("CREATE TABLE session_message (time_created INTEGER, type TEXT, data TEXT)");
    w.add("session_message", "1700000001000", R"({"tokens":{"output":8}})", "assistant");
  }
  EXPECT_EQ(read_rows(path_, SINCE), std::nullopt) << "message has no data column";
  EXPECT_TRUE(read(LogFormat::Opencode, path_, SINCE).empty()) << "not even the other table's rows";

  const auto other = folder_.path() / "kilo.db";
  {
    Writer w(other);
    w.exec("CREATE TABLE message (time_created, data)");
    w.exec(R"(INSERT INTO message VALUES (1700000000000, '{"role":"assistant","tokens":{"input":1}}'))");
    w.exec(R"(INSERT INTO message VALUES ('soon', '{"role":"assistant","tokens":{"input":1}}'))");
  }
  EXPECT_EQ(read_rows(other, SINCE), std::nullopt) << "a time column holding text";

  const auto neither = folder_.path() / "neither.db";
  { Writer(neither).exec("CREATE TABLE messages (time_created, data)"); }
  EXPECT_EQ(read_rows(neither, SINCE), std::vector<Row>{}) << "a store without the tables";

  const auto text = folder_.write("text.db", "not a database at all, but long enough to have a header");
  EXPECT_TRUE(read(LogFormat::Opencode, text, SINCE).empty());

  const auto missing = folder_.path() / "missing.db";
  EXPECT_TRUE(read(LogFormat::Opencode, missing, SINCE).empty());
  EXPECT_FALSE(std::filesystem::exists(missing)) << "never created";
}

TEST_F(Stores, LockHeldPastTheBusyLimit) {
  Writer w(path_);
  make_tables(w);
  w.add("message", "1700000000000", R"({"role":"assistant","tokens":{"input":1}})");
  EXPECT_EQ(read(LogFormat::Opencode, path_, SINCE).size(), 1u);
  w.exec("BEGIN EXCLUSIVE");
  w.add("message", "1700000000000", R"({"role":"assistant","tokens":{"input":2}})");
  EXPECT_TRUE(read(LogFormat::Opencode, path_, SINCE).empty()) << "busy beyond the timeout";
  w.exec("COMMIT");
  EXPECT_EQ(read(LogFormat::Opencode, path_, SINCE).size(), 2u);
}

TEST_F(Stores, LeavesTheFolderUnchanged) {
  {
    Writer w(path_);
    w.exec("PRAGMA journal_mode = WAL");
    make_tables(w);
    w.add("message", "1700000000000", R"({"role":"assistant","tokens":{"input":1}})");
  }
  ASSERT_EQ(names_in(folder_.path()), std::vector<std::string>{"opencode.db"}) << "the writer cleaned up";
  EXPECT_EQ(open_mode(path_), OpenMode::Immutable);
  const auto before = folder_.snapshot();
  EXPECT_EQ(read(LogFormat::Opencode, path_, SINCE).size(), 1u);
  EXPECT_EQ(folder_.snapshot(), before) << "no log or index file created, nothing touched";

  // While the other program has it open, its log holds the newest rows.
  Writer w(path_);
  w.add("message", "1700000000000", R"({"role":"assistant","tokens":{"input":2}})");
  const auto names = names_in(folder_.path());
  ASSERT_EQ(names, (std::vector<std::string>{"opencode.db", "opencode.db-shm", "opencode.db-wal"}));
  EXPECT_EQ(open_mode(path_), OpenMode::ReadOnly);
  EXPECT_EQ(read(LogFormat::Opencode, path_, SINCE).size(), 2u);
  EXPECT_EQ(names_in(folder_.path()), names);

  // A rollback-journal store is read with its locks; nothing is created.
  const auto plain = folder_.path() / "kilo.db";
  {
    Writer k(plain);
    make_tables(k);
    k.add("message", "1700000000000", R"({"role":"assistant","tokens":{"input":1}})");
  }
  EXPECT_EQ(open_mode(plain), OpenMode::ReadOnly);
  const auto before_plain = folder_.snapshot();
  EXPECT_EQ(read(LogFormat::KiloCli, plain, SINCE).size(), 1u);
  EXPECT_EQ(folder_.snapshot(), before_plain);
}

TEST_F(Stores, LogWithoutIndexIsNotRead) {
  Writer w(path_);
  w.exec("PRAGMA locking_mode = EXCLUSIVE");
  w.exec("PRAGMA journal_mode = WAL");
  make_tables(w);
  w.add("message", "1700000000000", R"({"role":"assistant","tokens":{"input":1}})");
  ASSERT_EQ(names_in(folder_.path()), (std::vector<std::string>{"opencode.db", "opencode.db-wal"}));
  EXPECT_EQ(open_mode(path_), OpenMode::Skip);
  const auto before = folder_.snapshot();
  EXPECT_TRUE(read(LogFormat::Opencode, path_, SINCE).empty());
  EXPECT_EQ(folder_.snapshot(), before);
}

}  // namespace
}  // namespace tracker_core::agent_logs::stores
