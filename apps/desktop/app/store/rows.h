#pragma once
// Small helpers shared by the store's source files.

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "apps/desktop/app/store/store.h"
#include "tracker-core/try.h"

namespace quorvane_lib::store::rows {

// Runs a query with its parameters and calls read(row) for every row; stops
// at the first failure of a step or of a column read.
template <class Read, class... Ts>
Done each_row(Connection& db, std::string_view sql, Read&& read, const Ts&... values) {
  Statement st = TRY(db.prepare(sql));
  TRY(st.bind_all(values...));
  return st.each(std::forward<Read>(read));
}

// SQLite limits are signed; a larger count means "no limit".
inline std::int64_t clamp_limit(std::uint64_t limit) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(limit > most ? most : limit);
}

}  // namespace quorvane_lib::store::rows
