#pragma once
// The one way tests and benchmarks reach the store's connection: to look at
// rows directly, to write rows the store would never write, or to change a
// setting for a measurement.

#include "apps/desktop/app/store/store.h"

namespace quorvane_lib::store {

struct StoreProbe {
  static Connection& connection(Store& store) { return store.db_; }
};

}  // namespace quorvane_lib::store
