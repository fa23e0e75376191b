#include "tracker-core/agent_logs/stores.h"

#include <sqlite3.h>

#include <array>

#include "tracker-core/checked.h"
#include "tracker-core/file.h"
#include "tracker-core/sqlite.h"
#include "tracker-core/try.h"

namespace tracker_core::agent_logs::stores {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TABLES_QUERY =
    "SELECT name FROM sqlite_master WHERE type = 'table'\n"
    "               AND name IN ('message', 'session_message')";

using sqlite::Connection;
using sqlite::Result;
using sqlite::Statement;
using sqlite::Done;

bool exists_no_follow(const fs::path& path) { return file::status(path, file::Follow::No).has_value(); }

// Whether the database file's header marks it as using a write-ahead log.
bool uses_wal(const fs::path& path) {
  const auto fd = file::open_read(path);
  if (!fd) return false;
  std::array<char, 20> header{};
  const auto got = file::read_at(*fd, header, 0);
  constexpr std::string_view magic("SQLite format 3\0", 16);
  if (!got || *got < header.size() || std::string_view(header.data(), 16) != magic) return false;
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

Done read_table(Connection& db, std::string_view table, std::int64_t since_ms, std::vector<Row>& rows) {
  const bool messages = table == "message";
  const std::string sql = messages ? select(table, "NULL", "json_extract(j, '$.role') = 'assistant'")
                                   : select(table, "type", "kind IN ('assistant', 'compaction')");
  Statement st = TRY(db.prepare(sql));
  TRY(st.bind(1, since_ms));
  return st.each([&](sqlite::Row& c) {
    Row row;
    row.time = c.opt_number(0);
    row.row_time = c.opt_number(1);
    row.model = c.opt_text(2);
    row.provider = c.opt_text(3);
    row.input = c.opt_number(4);
    row.output = c.opt_number(5);
    row.reasoning = c.opt_number(6);
    row.cache_read = c.opt_number(7);
    row.cache_write = c.opt_number(8);
    if (!c.ok()) return;
    const std::optional<std::int64_t> moment = moment_of(row);
    if (moment && *moment >= since_ms) rows.push_back(std::move(row));
  });
}

// Everything inside one read transaction, so both tables come from one
// snapshot.
Done read_snapshot(Connection& db, std::int64_t since_ms, std::vector<Row>& rows) {
  std::vector<std::string> tables;
  {
    Statement st = TRY(db.prepare(TABLES_QUERY));
    TRY(st.each([&](sqlite::Row& c) { tables.push_back(c.text(0)); }));
  }
  for (const std::string& table : tables) TRY(read_table(db, table, since_ms, rows));
  return {};
}

Result<std::vector<Row>> read_file(const fs::path& path, OpenMode mode, std::int64_t since_ms) {
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW;
  const std::string uri = uri_of(path, mode == OpenMode::Immutable ? "immutable=1" : "mode=ro");
  Connection db = TRY(Connection::open(uri, flags));
  // The file is another program's: its schema's functions and views are not
  // trusted, and this connection never writes.
  TRY(db.make_defensive());
  TRY(db.busy_timeout(BUSY_TIMEOUT_MS));
  TRY(db.exec("PRAGMA trusted_schema = OFF"));
  TRY(db.exec("PRAGMA query_only = ON"));
  TRY(db.exec("BEGIN DEFERRED"));

  std::vector<Row> rows;
  const Done read = read_snapshot(db, since_ms, rows);
  const Done rolled_back = db.exec("ROLLBACK");
  TRY(read);
  TRY(rolled_back);
  return rows;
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
  auto rows = read_file(path, mode, since_ms);
  if (!rows) return std::nullopt;
  return std::move(*rows);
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
