#include <string>

#include "apps/desktop/app/store/store.h"
#include "tracker-core/try.h"

namespace quorvane_lib::store {

Result<Store::UserRecords> Store::forget_user_records() {
  // Immediate: no other writer may make a row wait between the test and
  // the deletes.
  Transaction tx = TRY(Transaction::begin(db_, "BEGIN IMMEDIATE"));
  if (TRY(has_waiting())) return UserRecords::StillWaiting;
  for (const char* table : {"minutes", "breaks", "requests", "sessions", "project_spans", "screenshots", "unusual",
                            "ai_use", "quick_notes", "quick_note_pictures"}) {
    TRY(db_.exec(std::string("delete from ") + table));
  }
  TRY(db_.run("delete from meta where key = ?1", meta_key::note_draft));
  TRY(tx.commit());
  return UserRecords::Forgotten;
}

}  // namespace quorvane_lib::store
