#pragma once
// Hooks on every SQLite connection the process opens while a hook object
// lives, so tests can watch or fail what the store runs on its own
// connection: a record of the statements, and an authorizer that refuses one
// chosen "alter table".

#include <sqlite3.h>

#include <string>
#include <vector>

namespace quorvane_lib::store::testing {

class SqlHooks {
 public:
  SqlHooks() {
    current() = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&SqlHooks::attach));
  }
  ~SqlHooks() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&SqlHooks::attach));
    current() = nullptr;
  }
  SqlHooks(const SqlHooks&) = delete;
  SqlHooks& operator=(const SqlHooks&) = delete;

  // Statements run, in order, as their SQL text.
  std::vector<std::string> statements;
  // Refuse the n-th "alter table" (1 = the first); 0 refuses none.
  int deny_alter = 0;
  int alters_seen = 0;

  int count_containing(const std::string& part) const {
    int n = 0;
    for (const auto& s : statements)
      if (s.find(part) != std::string::npos) ++n;
    return n;
  }

 private:
  static SqlHooks*& current() {
    static SqlHooks* hooks = nullptr;
    return hooks;
  }

  static int attach(sqlite3* db, const char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &SqlHooks::trace, nullptr);
    sqlite3_set_authorizer(db, &SqlHooks::authorize, nullptr);
    return SQLITE_OK;
  }

  static int trace(unsigned, void*, void* stmt, void* sql) {
    SqlHooks* h = current();
    const char* text = static_cast<const char*>(sql);
    // Statements inside triggers are reported with a leading comment.
    if (h && text && !std::string(text).starts_with("--"))
      h->statements.push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }

  static int authorize(void*, int action, const char*, const char*, const char*, const char*) {
    SqlHooks* h = current();
    if (h && action == SQLITE_ALTER_TABLE && ++h->alters_seen == h->deny_alter) return SQLITE_DENY;
    return SQLITE_OK;
  }
};

}  // namespace quorvane_lib::store::testing
