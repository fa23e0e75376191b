#include "tracker-core/agent_logs/stores.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "tracker-core/checked.h"

namespace tracker_core::agent_logs::stores {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TABLES_QUERY =
    "SELECT name FROM sqlite_master WHERE type = 'table'\n"
    "               AND name IN ('message', 'session_message')";

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether the database file's header marks it as using a write-ahead log.
bool uses_wal(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<unsigned char, 20> header{};
  std::size_t got = 0;
  while (got < header.size()) {
    const ssize_t n = ::pread(fd, header.data() + got, header.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  constexpr std::string_view magic("SQLite format 3\0", 16);
  if (got < header.size() || std::string_view(reinterpret_cast<const char*>(header.data()), 16) != magic) return false;
  // The file format's write and read versions: 2 means write-ahead log.
  return header[18] == 2 || header[19] == 2;
}

// A file: URI of the path; every byte but unreserved ones and "/" escaped.
std::string uri_of(const fs::path& path, std::string_view query) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path.native()) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~' || b == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += hex[b >> 4];
      uri += hex[b & 15];
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

Statement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return nullptr;
  }
  return Statement(st);
}

// A column that must be a number or null.
bool column_number(sqlite3_stmt* st, int i, std::optional<double>& out) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL: out.reset(); return true;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: out = sqlite3_column_double(st, i); return true;
    default: return false;
  }
}

// A column that must be a text or null.
bool column_text(sqlite3_stmt* st, int i, std::optional<std::string>& out) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL: out.reset(); return true;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      out = std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
      return true;
    }
    default: return false;
  }
}

bool read_table(sqlite3* db, std::string_view table, std::int64_t since_ms, std::vector<Row>& rows) {
  const bool messages = table == "message";
  const std::string sql = messages ? select(table, "NULL", "json_extract(j, '$.role') = 'assistant'")
                                   : select(table, "type", "kind IN ('assistant', 'compaction')");
  Statement st = prepare(db, sql);
  if (!st || sqlite3_bind_int64(st.get(), 1, since_ms) != SQLITE_OK) return false;
  for (;;) {
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return false;
    Row row;
    if (!column_number(st.get(), 0, row.time) || !column_number(st.get(), 1, row.row_time) ||
        !column_text(st.get(), 2, row.model) || !column_text(st.get(), 3, row.provider) ||
        !column_number(st.get(), 4, row.input) || !column_number(st.get(), 5, row.output) ||
        !column_number(st.get(), 6, row.reasoning) || !column_number(st.get(), 7, row.cache_read) ||
        !column_number(st.get(), 8, row.cache_write))
      return false;
    const std::optional<std::int64_t> moment = moment_of(row);
    if (moment && *moment >= since_ms) rows.push_back(std::move(row));
  }
}

// Everything inside one read transaction, so both tables come from one
// snapshot.
bool read_snapshot(sqlite3* db, std::int64_t since_ms, std::vector<Row>& rows) {
  std::vector<std::string> tables;
  {
    Statement st = prepare(db, TABLES_QUERY);
    if (!st) return false;
    for (;;) {
      const int rc = sqlite3_step(st.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return false;
      std::optional<std::string> name;
      if (!column_text(st.get(), 0, name) || !name) return false;
      tables.push_back(std::move(*name));
    }
  }
  for (const std::string& table : tables)
    if (!read_table(db, table, since_ms, rows)) return false;
  return true;
}

}  // namespace

OpenMode open_mode(const fs::path& path) {
  if (!uses_wal(path)) return OpenMode::ReadOnly;
  const bool log = exists_no_follow(path.native() + "-wal");
  const bool index = exists_no_follow(path.native() + "-shm");
  if (!log) return OpenMode::Immutable;
  return index ? OpenMode::ReadOnly : OpenMode::Skip;
}

std::optional<std::vector<Row>> read_rows(const fs::path& path, std::int64_t since_ms) {
  const OpenMode mode = open_mode(path);
  if (mode == OpenMode::Skip) return std::nullopt;
  if (path.native().find('\0') != std::string::npos) return std::nullopt;

  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW;
  const std::string uri = uri_of(path, mode == OpenMode::Immutable ? "immutable=1" : "mode=ro");
  const int opened = sqlite3_open_v2(uri.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (opened != SQLITE_OK) return std::nullopt;
  // The file is another program's: its schema's functions and views are not
  // trusted, and this connection never writes.
  int unused = 0;
  if (sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, &unused) != SQLITE_OK) return std::nullopt;
  if (sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS) != SQLITE_OK) return std::nullopt;
  if (!exec(db.get(), "PRAGMA trusted_schema = OFF") || !exec(db.get(), "PRAGMA query_only = ON")) return std::nullopt;
  if (!exec(db.get(), "BEGIN DEFERRED")) return std::nullopt;

  std::vector<Row> rows;
  const bool ok = read_snapshot(db.get(), since_ms, rows);
  const bool rolled_back = exec(db.get(), "ROLLBACK");
  if (!ok || !rolled_back) return std::nullopt;
  return rows;
}

std::vector<LineFacts> read(LogFormat, const fs::path& path, std::int64_t since_ms) {
  std::vector<LineFacts> out;
  const auto rows = read_rows(path, since_ms);
  if (!rows) return out;
  for (const Row& row : *rows)
    if (auto facts = facts_of(row)) out.push_back(std::move(*facts));
  return out;
}

std::string select(std::string_view table, std::string_view kind, std::string_view filter) {
  const auto number = [](std::string_view path) {
    const std::string p(path);
    return "CASE WHEN json_type(j, '" + p + "') IN ('integer', 'real') THEN json_extract(j, '" + p + "') END";
  };
  const auto text = [](std::string_view path) {
    const std::string p(path);
    return "CASE WHEN json_type(j, '" + p + "') = 'text' AND length(json_extract(j, '" + p +
           "')) <= " + std::to_string(MAX_NAME_CHARS) + " THEN json_extract(j, '" + p + "') END";
  };
  std::string sql;
  sql += "WITH r AS (\n";
  sql += "           SELECT time_created AS row_created, " + std::string(kind) + " AS kind,\n";
  sql += "                  CASE WHEN json_valid(data) THEN data END AS j\n";
  sql += "           FROM " + std::string(table) + "\n";
  sql += "           WHERE time_created >= ?1 - 86400000)\n";
  sql += "         SELECT " + number("$.time.created") + ", row_created,\n";
  sql += "                COALESCE(" + text("$.modelID") + ", " + text("$.model.id") + "), COALESCE(" +
         text("$.providerID") + ", " + text("$.model.providerID") + "),\n";
  sql += "                " + number("$.tokens.input") + ", " + number("$.tokens.output") + ", " +
         number("$.tokens.reasoning") + ", " + number("$.tokens.cache.read") + ", " +
         number("$.tokens.cache.write") + "\n";
  sql += "         FROM r\n";
  sql += "         WHERE j IS NOT NULL AND json_type(j, '$.tokens') = 'object' AND " + std::string(filter);
  return sql;
}

std::optional<std::int64_t> moment_of(const Row& row) { return seconds_or_ms(row.time ? row.time : row.row_time); }

std::optional<LineFacts> facts_of(const Row& row) {
  Tokens t;
  t.input = positive_count(row.input);
  const std::uint64_t output = positive_count(row.output);
  t.reasoning = positive_count(row.reasoning);
  t.cache_read = positive_count(row.cache_read);
  t.cache_write = positive_count(row.cache_write);
  if (t.input == 0 && output == 0 && t.reasoning == 0 && t.cache_read == 0 && t.cache_write == 0) return std::nullopt;
  t.output = checked::sat_add(output, t.reasoning);

  const std::optional<std::int64_t> moment = moment_of(row);
  std::optional<std::string> model;
  if (row.model)
    if (auto m = model_id(*row.model)) model = std::string(*m);
  std::string provider;
  if (row.provider)
    if (auto p = model_id(*row.provider)) provider = std::string(*p);

  std::string key = std::to_string(moment.value_or(0)) + "|" + model.value_or("") + "|" + provider + "|" +
                    std::to_string(t.input) + "." + std::to_string(output) + "." + std::to_string(t.reasoning) + "." +
                    std::to_string(t.cache_read) + "." + std::to_string(t.cache_write);
  LineFacts facts;
  facts.time = moment;
  facts.model = model;
  facts.usages.push_back(Usage{std::move(model), std::move(key), std::nullopt, t});
  return facts;
}

}  // namespace tracker_core::agent_logs::stores
