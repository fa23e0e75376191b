#pragma once
// A thin layer over the SQLite C library: one owner per connection and per
// statement, positional parameters, column reads that check the stored type,
// and every failure returned as a value carrying SQLite's extended code. The
// local database and the readers of other programs' stores both use it.
//
// SQLite's own header stays in sqlite.cpp; callers that name open flags or
// result codes (SQLITE_OPEN_READWRITE, SQLITE_BUSY, ...) include <sqlite3.h>.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tracker-core/try.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tracker_core::sqlite {

struct DbError {
  int code = 0;  // SQLite's extended result code
  std::string message;

  // "message (code N)", the form callers put after "Couldn't ...: ".
  std::string text() const;
};

template <class T>
using Result = std::expected<T, DbError>;
// Done, with nothing to give back, or the database's error.
using Done = std::expected<void, DbError>;

struct Null {};
inline constexpr Null null{};

class Statement;

class Connection {
 public:
  // Opens with the given SQLite open flags (SQLITE_OPEN_*); the handle is
  // closed again when opening fails.
  static Result<Connection> open(const std::string& path, int flags);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Runs one or more statements separated by semicolons, without parameters.
  Done exec(const std::string& sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares one statement, binds the values to ?1, ?2, ... and runs it.
  template <class... Ts>
  Done run(std::string_view sql, const Ts&... values);

  // False while a transaction is open.
  bool autocommit() const;
  // Rows changed by inserts, updates and deletes since the connection opened.
  std::int64_t total_changes() const;
  // Rows changed by the most recent insert, update or delete.
  std::int64_t changes() const;

  // Whether the main database cannot be written: opened read-only, or a
  // read-write open that SQLite let fall back to read-only because the file
  // is write-protected.
  bool read_only() const;

  // How long a statement waits for another connection's lock before it
  // fails with SQLITE_BUSY.
  Done busy_timeout(int ms);
  // Defensive mode: no statement can corrupt the file on purpose (writes to
  // the schema table, shadow tables and the like are refused).
  Done make_defensive();

  // The connection's current error for a failing result code.
  DbError error(int code) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Column storage classes, as SQLite reports them.
enum class ColumnType { Integer, Float, Text, Blob, Null };
std::string_view column_type_text(ColumnType type);

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, ...). Binding fails on an index
  // the statement does not have. Empty texts and blobs are bound as empty
  // values, never as null.
  Done bind(int index, std::int64_t value);
  Done bind(int index, std::string_view value);
  Done bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Done bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Done bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Done bind(int index, Null);
  Done bind_blob(int index, std::span<const std::uint8_t> bytes);
  template <class T>
  Done bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, null);
    return bind(index, *value);
  }
  // Narrower integer types would otherwise be ambiguous.
  Done bind(int index, int value) { return bind(index, std::int64_t{value}); }
  Done bind(int index, std::uint32_t value) { return bind(index, std::int64_t{value}); }
  Done bind(int index, std::uint8_t value) { return bind(index, std::int64_t{value}); }

  // Binds the values to ?1, ?2, ... in order.
  template <class... Ts>
  Done bind_all(const Ts&... values) {
    Done bound;
    int index = 0;
    ((bound = bound ? bind(++index, values) : bound), ...);
    return bound;
  }

  // Advances one step: true when a row is ready, false when done.
  Result<bool> step();
  // Steps until done, for statements that return no rows.
  Done run();
  // Makes the statement ready to run again; bindings stay.
  void reset();

  // Steps through every row, calling f with a Row of it; stops at the first
  // failure of a step or of a column read.
  template <class F>
  Done each(F&& f);

  int column_count() const;
  ColumnType column_type(int column) const;

  // Column reads for the current row, numbered from 0. A stored value of
  // another storage class than the one asked for is a failure
  // (SQLITE_MISMATCH), never converted; null is accepted only by the
  // optional forms.
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> opt_integer(int column) const;
  Result<bool> flag(int column) const;
  Result<std::optional<bool>> opt_flag(int column) const;
  Result<std::string> text(int column) const;
  // The text in SQLite's memory, valid until the next step, reset or read
  // of the same column.
  Result<std::string_view> text_view(int column) const;
  Result<std::optional<std::string>> opt_text(int column) const;
  Result<std::vector<std::uint8_t>> blob(int column) const;
  Result<std::optional<std::vector<std::uint8_t>>> opt_blob(int column) const;
  // An integer or a real, as a double.
  Result<std::optional<double>> opt_number(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Done check_bind(int index, int rc) const;
  Done expect(int column, ColumnType wanted) const;
  // The storage class of a column of the current row.
  Result<ColumnType> stored(int column) const;
  DbError mismatch(int column, ColumnType found, ColumnType wanted) const;
  DbError error(int code) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Reads the columns of a statement's current row. The first failure sticks:
// later reads give empty values, and the caller checks ok() once per row.
class Row {
 public:
  explicit Row(const Statement& st) : st_(st) {}

  std::int64_t integer(int column) { return take(st_.integer(column)); }
  std::optional<std::int64_t> opt_integer(int column) { return take(st_.opt_integer(column)); }
  bool flag(int column) { return take(st_.flag(column)); }
  std::optional<bool> opt_flag(int column) { return take(st_.opt_flag(column)); }
  std::string text(int column) { return take(st_.text(column)); }
  std::optional<std::string> opt_text(int column) { return take(st_.opt_text(column)); }
  std::vector<std::uint8_t> blob(int column) { return take(st_.blob(column)); }
  std::optional<std::vector<std::uint8_t>> opt_blob(int column) { return take(st_.opt_blob(column)); }
  std::optional<double> opt_number(int column) { return take(st_.opt_number(column)); }

  bool ok() const { return !error_; }
  const std::optional<DbError>& error() const { return error_; }

 private:
  template <class T>
  T take(Result<T>&& r) {
    if (error_) return T{};
    if (!r) {
      error_ = std::move(r.error());
      return T{};
    }
    return std::move(*r);
  }

  const Statement& st_;
  std::optional<DbError> error_;
};

template <class F>
Done Statement::each(F&& f) {
  while (TRY(step())) {
    Row row(*this);
    f(row);
    if (!row.ok()) return std::unexpected(*row.error());
  }
  return {};
}

// An open transaction that rolls back when it goes out of scope without a
// commit. The rollback runs only while the connection is really inside a
// transaction: SQLite may already have rolled back by itself (for example on
// a full disk), and a rollback outside one would be an error of its own.
class Transaction {
 public:
  // sql is the statement that opens it, "BEGIN DEFERRED" or "BEGIN IMMEDIATE".
  static Result<Transaction> begin(Connection& db, const std::string& sql = "BEGIN DEFERRED");

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Done commit();
  // Rolls back now; its own failure is ignored.
  void rollback();

 private:
  explicit Transaction(Connection& db) : db_(&db) {}
  Connection* db_ = nullptr;
};

template <class... Ts>
Done Connection::run(std::string_view sql, const Ts&... values) {
  Statement st = TRY(prepare(sql));
  TRY(st.bind_all(values...));
  return st.run();
}

}  // namespace tracker_core::sqlite
