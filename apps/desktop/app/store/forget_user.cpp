#include <string>

#include "apps/desktop/app/store/rows.h"
#include "apps/desktop/app/store/store.h"
#include "tracker-core/try.h"

namespace quorvane_lib::store {
namespace {

// Rows that wait to be sent, as has_waiting sees them: tracked rows written
// since they were sent, and every kept quick note.
Result<std::uint64_t> count_unsent(Connection& db) {
  std::uint64_t n = 0;
  TRY(rows::each_row(db,
                     "select (select count(*) from sessions where version > sent_version)\n"
                     "  + (select count(*) from breaks where version > sent_version)\n"
                     "  + (select count(*) from requests where version > sent_version)\n"
                     "  + (select count(*) from minutes where version > sent_version)\n"
                     "  + (select count(*) from project_spans where version > sent_version)\n"
                     "  + (select count(*) from unusual where version > sent_version)\n"
                     "  + (select count(*) from ai_use where version > sent_version)\n"
                     "  + (select count(*) from quick_notes)",
                     [&](Row& row) { n = static_cast<std::uint64_t>(row.integer(0)); }));
  return n;
}

}  // namespace

Result<Store::UserRecords> Store::forget_user_records(UnsentRows unsent) {
  // Immediate: no other writer may make a row wait between the test and
  // the deletes.
  Transaction tx = TRY(Transaction::begin(db_, "BEGIN IMMEDIATE"));
  UserRecords done;
  if (unsent == UnsentRows::Keep) {
    if (TRY(has_waiting())) return UserRecords{.still_waiting = true, .unsent_dropped = 0};
  } else {
    done.unsent_dropped = TRY(count_unsent(db_)) + TRY(held_minutes()).size();
  }
  for (const char* table : {"minutes", "breaks", "requests", "sessions", "project_spans", "screenshots", "unusual",
                            "ai_use", "quick_notes", "quick_note_pictures"}) {
    TRY(db_.exec(std::string("delete from ") + table));
  }
  TRY(delete_meta(meta_key::note_draft));
  TRY(delete_meta(meta_key::held_minutes));
  TRY(tx.commit());
  return done;
}

}  // namespace quorvane_lib::store
