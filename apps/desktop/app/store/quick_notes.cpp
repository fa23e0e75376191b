#include "apps/desktop/app/store/quick_notes.h"

#include <utility>

#include "apps/desktop/app/store/rows.h"
#include "apps/desktop/app/store/store.h"
#include "tracker-core/clock.h"

namespace quorvane_lib::store {
namespace {

using rows::clamp_limit;
using rows::each_row;
using tracker_core::json::Out;

// Picture ids sent with one note.
constexpr std::int64_t kPictureIdsPerNote = 5;

template <class T>
Out or_null(const std::optional<T>& value) {
  if (!value) return Out(nullptr);
  return Out(*value);
}

}  // namespace

void to_json(Out& out, const PendingNote& note) {
  out = Out::object();
  out["clientId"] = note.client_id;
  out["body"] = note.body;
  out["projectId"] = or_null(note.project_id);
  out["taskId"] = or_null(note.task_id);
  out["shared"] = note.shared;
  out["post"] = note.post;
  out["pictureIds"] = Out(note.picture_ids);
  out["writtenAt"] = tracker_core::iso_utc(note.written_ms);
}

Result<std::vector<PendingNote>> Store::quick_notes_to_send(std::uint64_t limit) {
  std::vector<PendingNote> notes;
  // A note is held back while any of its pictures still waits for upload.
  auto ok = each_row(
      db_,
      "select client_id, body, project_id, task_id, shared, post, written_ms from quick_notes n\n"
      "where not exists (select 1 from quick_note_pictures p where p.client_id = n.client_id and p.state = 0)\n"
      "order by written_ms limit ?1",
      [&](Row& c) {
        notes.push_back(PendingNote{
            .client_id = c.text(0),
            .body = c.text(1),
            .project_id = c.opt_text(2),
            .task_id = c.opt_text(3),
            .shared = c.flag(4),
            .post = c.flag(5),
            .picture_ids = {},
            .written_ms = c.integer(6),
        });
      },
      clamp_limit(limit));
  if (!ok) return std::unexpected(std::move(ok.error()));

  for (PendingNote& note : notes) {
    ok = each_row(
        db_, "select id from quick_note_pictures where client_id = ?1 and state = 1 order by rowid limit ?2",
        [&](Row& c) { note.picture_ids.push_back(c.text(0)); }, note.client_id, kPictureIdsPerNote);
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  return notes;
}

}  // namespace quorvane_lib::store
