#include "tracker-core/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace tracker_core::sqlite {
namespace {

// sqlite3_bind_text and _blob treat a null pointer as SQL null; an empty value
// must point somewhere.
constexpr char EMPTY[1] = {0};

bool only_space(std::string_view rest) {
  for (char c : rest)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
  return true;
}

}  // namespace

std::string DbError::text() const { return message + " (code " + std::to_string(code) + ")"; }

// --- Connection -------------------------------------------------------------

Result<Connection> Connection::open(const std::string& path, int flags) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(DbError{SQLITE_CANTOPEN, "the database path holds a NUL character"});
  sqlite3* db = nullptr;
#ifdef SQLITE_OPEN_EXRESCODE
  flags |= SQLITE_OPEN_EXRESCODE;
#endif
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  Connection conn(db);
  if (rc != SQLITE_OK) {
    if (db == nullptr) return std::unexpected(DbError{rc, sqlite3_errstr(rc)});
    return std::unexpected(conn.error(rc));
  }
  sqlite3_extended_result_codes(db, 1);
  return conn;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // close_v2 defers the close until every statement is finalised, so an
  // order mistake elsewhere cannot leak the file handle.
  if (db_) sqlite3_close_v2(db_);
}

Done Connection::exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  DbError err{sqlite3_extended_errcode(db_), message ? message : sqlite3_errmsg(db_)};
  // sqlite3_exec reports the primary code when the error came from a step.
  if ((err.code & 0xff) != (rc & 0xff)) err.code = rc;
  sqlite3_free(message);
  return std::unexpected(std::move(err));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  Statement st(stmt, db_);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  if (stmt == nullptr) return std::unexpected(DbError{SQLITE_MISUSE, "no SQL statement to prepare"});
  const auto used = static_cast<std::size_t>(tail - sql.data());
  if (!only_space(sql.substr(used)))
    return std::unexpected(DbError{SQLITE_MISUSE, "more than one SQL statement to prepare"});
  return st;
}

bool Connection::read_only() const { return sqlite3_db_readonly(db_, "main") != 0; }

Done Connection::busy_timeout(int ms) {
  if (const int rc = sqlite3_busy_timeout(db_, ms); rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Done Connection::make_defensive() {
  int unused = 0;
  if (const int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &unused); rc != SQLITE_OK)
    return std::unexpected(error(rc));
  return {};
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

DbError Connection::error(int code) const {
  if (db_ == nullptr) return DbError{code, sqlite3_errstr(code)};
  const int ext = sqlite3_extended_errcode(db_);
  // Keep the more precise code when it belongs to the same primary one.
  return DbError{(ext & 0xff) == (code & 0xff) ? ext : code, sqlite3_errmsg(db_)};
}

// --- Statement --------------------------------------------------------------

std::string_view column_type_text(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "integer";
    case ColumnType::Float: return "real";
    case ColumnType::Text: return "text";
    case ColumnType::Blob: return "blob";
    case ColumnType::Null: return "null";
  }
  return "unknown";
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

DbError Statement::error(int code) const {
  const int ext = sqlite3_extended_errcode(db_);
  return DbError{(ext & 0xff) == (code & 0xff) ? ext : code, sqlite3_errmsg(db_)};
}

Done Statement::check_bind(int index, int rc) const {
  if (rc == SQLITE_OK) return {};
  if (rc == SQLITE_RANGE)
    return std::unexpected(DbError{SQLITE_RANGE, "no parameter ?" + std::to_string(index) + " in the statement"});
  return std::unexpected(error(rc));
}

Done Statement::bind(int index, std::int64_t value) {
  return check_bind(index, sqlite3_bind_int64(stmt_, index, value));
}

Done Statement::bind(int index, std::string_view value) {
  const char* data = value.empty() ? EMPTY : value.data();
  return check_bind(index, sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Done Statement::bind(int index, Null) { return check_bind(index, sqlite3_bind_null(stmt_, index)); }

Done Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  const void* data = bytes.empty() ? static_cast<const void*>(EMPTY) : bytes.data();
  return check_bind(index, sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error(rc));
}

Done Statement::run() {
  while (TRY(step())) {
  }
  return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

Result<ColumnType> Statement::stored(int column) const {
  if (sqlite3_data_count(stmt_) == 0)
    return std::unexpected(DbError{SQLITE_MISUSE, "no row to read column " + std::to_string(column) + " from"});
  if (column < 0 || column >= column_count())
    return std::unexpected(DbError{SQLITE_RANGE, "no column " + std::to_string(column) + " in the result"});
  return column_type(column);
}

DbError Statement::mismatch(int column, ColumnType found, ColumnType wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return DbError{SQLITE_MISMATCH, "column " + std::string(name ? name : "?") + " holds " +
                                      std::string(column_type_text(found)) + " where " +
                                      std::string(column_type_text(wanted)) + " is wanted"};
}

// Fails unless the current row has this column stored as the wanted class.
Done Statement::expect(int column, ColumnType wanted) const {
  const ColumnType found = TRY(stored(column));
  if (found == wanted) return {};
  return std::unexpected(mismatch(column, found, wanted));
}

Result<std::int64_t> Statement::integer(int column) const {
  TRY(expect(column, ColumnType::Integer));
  return sqlite3_column_int64(stmt_, column);
}

Result<std::optional<std::int64_t>> Statement::opt_integer(int column) const {
  if (TRY(stored(column)) == ColumnType::Null) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{TRY(integer(column))};
}

Result<bool> Statement::flag(int column) const {
  return TRY(integer(column)) != 0;
}

Result<std::optional<bool>> Statement::opt_flag(int column) const {
  const std::optional<std::int64_t> v = TRY(opt_integer(column));
  if (!v) return std::optional<bool>{};
  return std::optional<bool>{*v != 0};
}

Result<std::string_view> Statement::text_view(int column) const {
  TRY(expect(column, ColumnType::Text));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) {
    if (sqlite3_errcode(db_) == SQLITE_NOMEM) return std::unexpected(DbError{SQLITE_NOMEM, "out of memory"});
    return std::string_view();
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

Result<std::string> Statement::text(int column) const { return std::string(TRY(text_view(column))); }

Result<std::optional<std::string>> Statement::opt_text(int column) const {
  if (TRY(stored(column)) == ColumnType::Null) return std::optional<std::string>{};
  return std::optional<std::string>{TRY(text(column))};
}

Result<std::vector<std::uint8_t>> Statement::blob(int column) const {
  TRY(expect(column, ColumnType::Blob));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) {
    // An empty blob has no pointer; a missing pointer for a non-empty one is
    // an allocation failure.
    if (size > 0 || sqlite3_errcode(db_) == SQLITE_NOMEM)
      return std::unexpected(DbError{SQLITE_NOMEM, "out of memory"});
    return std::vector<std::uint8_t>();
  }
  return std::vector<std::uint8_t>(data, data + size);
}

Result<std::optional<std::vector<std::uint8_t>>> Statement::opt_blob(int column) const {
  if (TRY(stored(column)) == ColumnType::Null) return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>{TRY(blob(column))};
}

Result<std::optional<double>> Statement::opt_number(int column) const {
  switch (TRY(stored(column))) {
    case ColumnType::Null: return std::optional<double>{};
    case ColumnType::Float:
    case ColumnType::Integer: return std::optional<double>{sqlite3_column_double(stmt_, column)};
    default: return std::unexpected(mismatch(column, column_type(column), ColumnType::Integer));
  }
}

// --- Transaction ------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& db, const std::string& sql) {
  TRY(db.exec(sql));
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

Done Transaction::commit() {
  if (db_ == nullptr) return std::unexpected(DbError{SQLITE_MISUSE, "the transaction has already ended"});
  auto ok = db_->exec("COMMIT");
  // A failed commit may leave the transaction open (a busy lock) or SQLite
  // may have rolled it back already; the destructor tells the two apart.
  if (ok) db_ = nullptr;
  return ok;
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  if (!db_->autocommit()) (void)db_->exec("ROLLBACK");
  db_ = nullptr;
}

}  // namespace tracker_core::sqlite
