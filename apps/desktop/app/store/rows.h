#pragma once
// Small helpers shared by the store's source files: reading a row's cells
// with one check per row, running a query over its rows, and one-shot
// statements.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/app/store/sqlite.h"

namespace quorvane_lib::store::rows {

// Reads the columns of the current row; the first failure sticks and later
// reads give empty values, so a row is read whole and checked once.
class Cells {
 public:
  explicit Cells(const Statement& st) : st_(st) {}

  std::int64_t integer(int c) { return take(st_.integer(c)); }
  std::optional<std::int64_t> opt_integer(int c) { return take(st_.opt_integer(c)); }
  bool flag(int c) { return take(st_.flag(c)); }
  std::optional<bool> opt_flag(int c) { return take(st_.opt_flag(c)); }
  std::string text(int c) { return take(st_.text(c)); }
  std::optional<std::string> opt_text(int c) { return take(st_.opt_text(c)); }
  std::vector<std::uint8_t> blob(int c) { return take(st_.blob(c)); }

  Status status() {
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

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

// Runs a query with its parameters and calls read(cells) for every row;
// stops at the first failure.
template <class Read, class... Ts>
Status each_row(Connection& db, std::string_view sql, Read&& read, const Ts&... values) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto ok = st->bind_all(values...); !ok) return ok;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    Cells cells(*st);
    read(cells);
    if (auto ok = cells.status(); !ok) return ok;
  }
}

template <class... Ts>
Status run(Connection& db, std::string_view sql, const Ts&... values) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto ok = st->bind_all(values...); !ok) return ok;
  return st->run();
}

// SQLite limits are signed; a larger count means "no limit".
inline std::int64_t clamp_limit(std::uint64_t limit) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(limit > most ? most : limit);
}

}  // namespace quorvane_lib::store::rows
