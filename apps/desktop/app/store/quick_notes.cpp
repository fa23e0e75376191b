#include "apps/desktop/app/store/quick_notes.h"

#include <algorithm>
#include <utility>

#include "apps/desktop/app/store/meta.h"
#include "apps/desktop/app/store/rows.h"
#include "apps/desktop/app/store/store.h"
#include "tracker-core/clock.h"
#include "tracker-core/ids.h"
#include "tracker-core/json.h"
#include "tracker-core/try.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::store {
namespace {

using rows::clamp_limit;
using rows::each_row;
using tracker_core::json::or_null;
using tracker_core::json::Out;

// Picture ids sent with one note.
constexpr std::int64_t PICTURE_IDS_PER_NOTE = 5;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

namespace quick_notes {

std::optional<std::string> uuid_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (t.starts_with("urn:uuid:")) t.remove_prefix(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);

  std::string hyphenated;
  if (t.size() == 32 && text->size() == 32) {
    // The plain form: 32 digits with the hyphens left out.
    for (std::size_t i = 0; i < 32; ++i) {
      if (!is_hex(t[i])) return std::nullopt;
      if (i == 8 || i == 12 || i == 16 || i == 20) hyphenated += '-';
      hyphenated += t[i];
    }
    t = hyphenated;
  }
  auto uuid = tracker_core::Uuid::parse(t);
  if (!uuid) return std::nullopt;
  return uuid->text();
}

std::string cut_utf16(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  std::size_t units = 0;
  while (i < text.size()) {
    // A character beyond the Basic Multilingual Plane is a surrogate pair in
    // UTF-16; a byte of an ill-formed sequence counts as one unit of its own,
    // so a cut never lands inside a character.
    const tracker_core::unicode::Decoded d = tracker_core::unicode::decode(text, i);
    const std::size_t width = d.ch > 0xFFFF ? 2 : 1;
    if (units + width > limit) break;
    units += width;
    i += d.len;
  }
  return std::string(text.substr(0, i));
}

bool key_on(Store& store) {
  auto on = store.meta<bool>(meta_key::note_key);
  return on && on->value_or(false);
}

}  // namespace quick_notes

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
  TRY(each_row(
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
      clamp_limit(limit)));

  for (PendingNote& note : notes) {
    TRY(each_row(
        db_, "select id from quick_note_pictures where client_id = ?1 and state = 1 order by rowid limit ?2",
        [&](Row& c) { note.picture_ids.push_back(c.text(0)); }, note.client_id, PICTURE_IDS_PER_NOTE));
  }
  return notes;
}

Done Store::add_quick_note(const NewQuickNote& note) {
  using namespace quick_notes;
  const auto task = uuid_or_none(note.task_id);
  const auto project = task ? std::nullopt : uuid_or_none(note.project_id);
  // Sharing is about a project and posting about a task; without one the
  // choice has nothing to apply to.
  const bool shared = project && note.shared;
  const bool post = task && note.post;

  Transaction tx = TRY(Transaction::begin(db_, "BEGIN DEFERRED"));
  TRY(db_.run(
      "insert or ignore into quick_notes (client_id, body, project_id, task_id, shared, post, written_ms)\n"
      "values (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      note.client_id, cut_utf16(note.body, BODY_UNITS), project, task, shared, post, note.written_ms));
  Statement st =
      TRY(db_.prepare("insert or ignore into quick_note_pictures (id, client_id, name, bytes) values (?1, ?2, ?3, ?4)"));
  const std::size_t kept = std::min(note.pictures.size(), PICTURES_PER_NOTE);
  for (std::size_t i = 0; i < kept; ++i) {
    const NewNotePicture& picture = note.pictures[i];
    st.reset();
    TRY(st.bind_all(picture.id, note.client_id, cut_utf16(picture.name, PICTURE_NAME_UNITS)));
    TRY(st.bind_blob(4, picture.bytes));
    TRY(st.run());
  }
  return tx.commit();
}

Result<std::uint64_t> Store::waiting_quick_notes() {
  std::uint64_t count = 0;
  TRY(each_row(db_, "select count(*) from quick_notes",
               [&](Row& c) { count = static_cast<std::uint64_t>(c.integer(0)); }));
  return count;
}

Done Store::quick_notes_saved(std::span<const std::string> client_ids) {
  Transaction tx = TRY(Transaction::begin(db_, "BEGIN DEFERRED"));
  for (const std::string& id : client_ids) {
    TRY(db_.run("delete from quick_note_pictures where client_id = ?1", id));
    TRY(db_.run("delete from quick_notes where client_id = ?1", id));
  }
  return tx.commit();
}

Result<std::vector<QueuedNotePicture>> Store::note_pictures_to_send(std::uint64_t limit) {
  std::vector<QueuedNotePicture> out;
  TRY(each_row(
      db_,
      "select id, name, bytes from quick_note_pictures where state = 0 and bytes is not null\n"
      "order by rowid limit ?1",
      [&](Row& c) {
        out.push_back(QueuedNotePicture{.id = c.text(0), .name = c.text(1), .bytes = c.blob(2)});
      },
      clamp_limit(limit)));
  return out;
}

Done Store::note_picture_sent(std::string_view id, bool accepted) {
  return db_.run("update quick_note_pictures set state = ?2, bytes = null where id = ?1", id,
                 std::int64_t{accepted ? 1 : 2});
}

Done Store::note_picture_failed(std::string_view id) {
  return db_.run(
      "update quick_note_pictures set tries = tries + 1,\n"
      "state = case when tries + 1 >= ?2 then 2 else state end,\n"
      "bytes = case when tries + 1 >= ?2 then null else bytes end\n"
      "where id = ?1 and state = 0",
      id, quick_notes::NOTE_PICTURE_TRIES);
}

}  // namespace quorvane_lib::store
