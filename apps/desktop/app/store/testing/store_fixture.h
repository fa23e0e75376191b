#pragma once
// A store on a real file in a fresh folder, with helpers to build changes and
// to look at rows directly.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/store/testing/store_probe.h"
#include "tracker-core/ids.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::store::testing {

// A valid time-ordered id of the instant ms whose last digits name it:
// id(0x3) ends in ...000000000003.
inline std::string id(int n, std::int64_t ms = 1'717'200'000'000) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-7000-8000-%012x", static_cast<unsigned>(ms >> 16),
                static_cast<unsigned>(ms & 0xffff), static_cast<unsigned>(n));
  return buf;
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen() {
    store_.reset();
    auto s = Store::open(path_);
    ASSERT_TRUE(s) << s.error().text();
    store_.emplace(std::move(*s));
  }

  Store& store() { return *store_; }
  Connection& db() { return StoreProbe::connection(*store_); }

  void apply_ok(const std::vector<tracker_core::Change>& changes) {
    auto ok = store().apply(changes);
    ASSERT_TRUE(ok) << ok.error().text();
  }

  void exec(const std::string& sql) {
    auto ok = db().exec(sql);
    ASSERT_TRUE(ok) << sql << ": " << ok.error().text();
  }

  // The single value of a query as text ("<null>" for null), or the rows
  // joined by "|" and their columns by ",".
  std::string q(const std::string& sql) {
    auto st = db().prepare(sql);
    if (!st) return "<" + st.error().text() + ">";
    std::string out;
    bool first_row = true;
    auto ok = st->each([&](Row&) {
      if (!first_row) out += "|";
      first_row = false;
      for (int c = 0; c < st->column_count(); ++c) {
        if (c) out += ",";
        switch (st->column_type(c)) {
          case ColumnType::Null: out += "<null>"; break;
          case ColumnType::Integer: out += std::to_string(*st->integer(c)); break;
          case ColumnType::Blob: out += "<blob " + std::to_string(st->blob(c)->size()) + ">"; break;
          default: out += *st->text(c); break;
        }
      }
    });
    if (!ok) return "<" + ok.error().text() + ">";
    return out;
  }

  tracker_core::testing::TempFolder dir_;
  std::string path_ = dir_.file("tracker.db");
  std::optional<Store> store_;
};

}  // namespace quorvane_lib::store::testing
