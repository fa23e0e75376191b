#pragma once
// The local database "tracker.db": the one connection of the program, its
// schema and migrations, the key-value meta table of JSON texts, and the
// operations that write and read the tracked tables.
//
// Operations return a value or the database failure and log nothing: each
// caller logs in its own words. Stored values that do not parse make a row
// absent, never a failure; a stored value of the wrong type is a failure.
//
// Every operation is a method of Store, declared below in groups; each group
// is defined in one file, named in its heading:
//   store.cpp        opening, the schema and its migrations, meta texts
//   meta.h           typed meta reads and writes (templates over JSON)
//   store_apply.cpp  writing the engine's changes, progress, tokens, screenshots
//   store_read.cpp   reading back open work, requests, breaks, sessions, waits
//   queue.cpp        the send queue; its records are in queue.h
//   quick_notes.cpp  quick notes; records in quick_notes.h
//   today.cpp        the day summary; records in today.h

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/app/store/queue.h"
#include "apps/desktop/app/store/quick_notes.h"
#include "apps/desktop/app/store/today.h"
#include "tracker-core/day_rules.h"
#include "tracker-core/engine_records.h"
#include "tracker-core/json_fwd.h"
#include "tracker-core/sqlite.h"

namespace tracker_core::agent_logs {
struct TokenSum;  // agent_logs/watch.h
}  // namespace tracker_core::agent_logs

namespace quorvane_lib::store {

// Results carry the database layer's errors.
using tracker_core::sqlite::ColumnType;
using tracker_core::sqlite::Connection;
using tracker_core::sqlite::DbError;
using tracker_core::sqlite::Result;
using tracker_core::sqlite::Row;
using tracker_core::sqlite::Statement;
using tracker_core::sqlite::Done;
using tracker_core::sqlite::Transaction;

// Tests and benchmarks reach the connection through it
// (testing/store_probe.h).
struct StoreProbe;

// Every key the program keeps in the meta table.
namespace meta_key {
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view account = "account";
inline constexpr std::string_view last_user_id = "lastUserId";
inline constexpr std::string_view last_email = "lastEmail";
inline constexpr std::string_view dashboard_url = "dashboardUrl";
inline constexpr std::string_view tolva = "tolva";
inline constexpr std::string_view added_today = "addedToday";
inline constexpr std::string_view clock_offset_ms = "clockOffsetMs";
inline constexpr std::string_view projects = "projects";
inline constexpr std::string_view tasks = "tasks";
inline constexpr std::string_view project_picks = "projectPicks";
inline constexpr std::string_view ai_seats = "aiSeats";
inline constexpr std::string_view ai_seats_later = "aiSeatsLater";
inline constexpr std::string_view note_draft = "noteDraft";
inline constexpr std::string_view note_key = "noteKey";
inline constexpr std::string_view signed_out = "signedOut";
inline constexpr std::string_view auto_ended = "autoEnded";
inline constexpr std::string_view notice_seq = "noticeSeq";
inline constexpr std::string_view plan_hold = "planHold";
inline constexpr std::string_view close_hint_seen = "closeHintSeen";
inline constexpr std::string_view tray_by_clock = "trayByClock";
inline constexpr std::string_view startup_set_up = "startupSetUp";
inline constexpr std::string_view prompter = "prompter";
inline constexpr std::string_view break_plan = "breakPlan";
inline constexpr std::string_view meeting_plan = "meetingPlan";
inline constexpr std::string_view meeting_notes = "meetingNotes";
inline constexpr std::string_view shortcuts = "shortcuts";
inline constexpr std::string_view crash_reports = "crashReports";
inline constexpr std::string_view task_toasts = "taskToasts";
inline constexpr std::string_view update_waiting = "updateWaiting";
inline constexpr std::string_view update_attempt = "updateAttempt";
inline constexpr std::string_view update_kept = "updateKept";
inline constexpr std::string_view whats_new = "whatsNew";
inline constexpr std::string_view held_minutes = "heldMinutes";
}  // namespace meta_key

// Caps of a stored token-use row: beyond them a count is a misreading.
inline constexpr std::uint64_t AI_TOKENS_CAP = 1'000'000'000'000;
inline constexpr std::uint64_t AI_LIMIT_HITS_CAP = 100'000;

// A break or meeting request as the window, the status and the sync see it.
struct RequestView {
  std::string id;  // as stored
  tracker_core::RequestKind kind = tracker_core::RequestKind::ExtraBreak;
  tracker_core::RequestSource source = tracker_core::RequestSource::Asked;
  std::optional<std::string> note;
  std::string status;  // "pending" until the server answers
  std::optional<std::int64_t> started_ms;
  std::optional<std::int64_t> ended_ms;
  bool used = false;  // a break was taken on this request

  friend bool operator==(const RequestView&, const RequestView&) = default;
};

// {"id","kind","source","note","status","startedMs","endedMs","used"}, every
// key always present.
void to_json(tracker_core::json::Out& out, const RequestView& view);

// One session's time; an open session ends at the largest instant.
struct SessionSpan {
  std::string id;  // as stored
  std::int64_t started_ms = 0;
  std::int64_t ended_ms = 0;

  friend bool operator==(const SessionSpan&, const SessionSpan&) = default;
};

// The minutes that wait to be sent.
struct WaitingMinutes {
  std::uint32_t count = 0;
  std::optional<std::int64_t> oldest_ms;

  friend bool operator==(const WaitingMinutes&, const WaitingMinutes&) = default;
};

class Store {
 public:
  // --- Opening and the meta table (store.cpp; typed meta in meta.h) -------

  // Opens or creates the database and brings its schema up to date. The
  // file and its -wal and -shm companions are readable by the user alone.
  // A file the program cannot write fails to open.
  static Result<Store> open(const std::filesystem::path& path);

  Store(Store&&) = default;
  Store& operator=(Store&&) = default;

  // Typed read of one meta key. Nothing when the key is missing or its text
  // does not parse as T; only a database failure is an error. T is bool, an
  // integer, std::string, a list, a record with a read_json, or json::Out
  // for a value of any shape. Defined in meta.h, which callers include: it
  // needs the JSON library.
  template <class T>
  Result<std::optional<T>> meta(std::string_view key);

  // Writes the value's compact JSON text under key, replacing any earlier
  // one. A value that cannot be written as JSON is stored as the empty text,
  // which reads back as nothing. Also in meta.h.
  template <class T>
  Done set_meta(std::string_view key, const T& value);

  // Deleting a missing key succeeds.
  Done delete_meta(std::string_view key);

  // Rows changed on the connection since it opened, not counting the
  // progress saves that every tick makes.
  std::int64_t change_count() const;

  // --- Writing (store_apply.cpp) ------------------------------------------

  // Writes every change in list order in one transaction: all of them or,
  // on the first failure, none.
  Done apply(std::span<const tracker_core::Change> changes);

  // Records the open session's last-activity time and the last-action time
  // (null when none) without making the row wait to be sent; these saves do
  // not count in change_count.
  Done save_progress(const tracker_core::Session& session, std::optional<std::int64_t> last_action_ms);

  // Adds each token sum into its (session, quarter hour, agent, model) row,
  // outside any transaction: sums before a failing one stay stored. Counts
  // stop at AI_TOKENS_CAP and AI_LIMIT_HITS_CAP; a grown row is sent again.
  Done add_ai_use(std::string_view session_id, std::span<const tracker_core::agent_logs::TokenSum> sums);

  // Stores one screenshot with the private names hidden in it. An id already
  // stored is a failure.
  Done add_screenshot(std::string_view id, std::string_view session_id, std::int64_t taken_ms,
                        std::span<const std::uint8_t> jpeg, std::span<const std::string> hidden);

  // --- Reading back (store_read.cpp) --------------------------------------

  // The work the previous run left open: the newest session without an end
  // with its open break, meeting, span, closed meetings, minutes and open
  // unusual periods. Everything empty when nothing is open.
  Result<tracker_core::OpenWork> open_session();
  // The session's minutes, oldest first; rows with an unknown state are left out.
  Result<std::vector<tracker_core::MinuteRecord>> session_minutes(std::string_view session_id);
  // The session's unusual periods without an end, oldest first.
  Result<std::vector<tracker_core::Unusual>> open_unusual(std::string_view session_id);

  // Requests created at or after since, and pending ones of any age, newest first.
  Result<std::vector<RequestView>> requests_since(std::int64_t since);
  // Sets each (request id, status); the rows are not made to wait to be sent.
  Done set_request_statuses(std::span<const std::pair<std::string, std::string>> statuses);
  // Breaks still open or ended after since, in no particular order.
  Result<std::vector<tracker_core::Break>> breaks_since(std::int64_t since);
  // The approver's added time kept from the server's last answer; empty when
  // none is kept or it does not read.
  Result<std::vector<tracker_core::AddedTime>> added_today();
  // The day's verdicts: meetings that started and were still open or ended
  // after since, then the added time ending after since, sorted by start.
  // With meeting auto-approval on, a meeting the server has not answered
  // counts as approved while it is open or not yet sent.
  Result<std::vector<tracker_core::Decided>> decided(std::int64_t since, bool meeting_auto);
  // Sessions still open or ended after since, in no particular order.
  Result<std::vector<SessionSpan>> sessions_from(std::int64_t since);

  // Whether any tracked row waits to be sent, or any quick note is kept.
  Result<bool> has_waiting();
  // The same without quick notes: whether unsent time remains.
  Result<bool> has_waiting_time();
  Result<WaitingMinutes> waiting_minutes();

  // --- Another user (forget_user.cpp) -------------------------------------

  // What becomes of rows that still wait to be sent (has_waiting).
  enum class UnsentRows { Keep, Drop };
  struct UserRecords {
    // Keep, and a row still waits: nothing was deleted.
    bool still_waiting = false;
    // Deleted rows that never reached the server (Drop only).
    std::uint64_t unsent_dropped = 0;

    friend bool operator==(const UserRecords&, const UserRecords&) = default;
  };
  // Deletes the previous user's tracked rows, screenshots, quick notes with
  // their pictures and the note draft in one transaction.
  Result<UserRecords> forget_user_records(UnsentRows unsent);

  // --- Send queue (queue.cpp) ---------------------------------------------

  // Every waiting session, break and request, at most minute_limit waiting
  // minutes (held ones among them) and the fixed batch of spans, unusual
  // periods, token rows and ready notes, each list oldest first, with the
  // notice number shown.
  Result<Pending> pending(std::uint64_t minute_limit);
  // Marks the rows of a batch the server accepted as sent at the version
  // they were read with. A row changed since stays waiting; a minute row
  // now held by another session, or written again, is left alone; held
  // minutes the batch carried are let go.
  Done mark_sent(const Pending& sent);
  // Deletes sent rows whose time ended before cut_ms; open sessions and
  // spans and anything still waiting stay.
  Done prune(std::int64_t cut_ms);
  // Screenshots with their picture whose session reached the server (or is
  // gone), oldest first.
  Result<std::vector<QueuedScreenshot>> screenshots_to_send(std::uint64_t limit);
  Done screenshot_sent(std::string_view id);
  Done drop_screenshots_before(std::int64_t cut_ms);
  // Clears every picture still kept and checkpoints the write-ahead log into
  // the file, so no copy of a picture remains on disk. Fails when the
  // checkpoint could not complete.
  Done forget_screenshots();

  // --- Quick notes (quick_notes.cpp) --------------------------------------

  // Stores a note with its first pictures in one transaction: all of it or,
  // on a failure, nothing. A task id that is no UUID is dropped; a note tied
  // to a task carries no project.
  Done add_quick_note(const NewQuickNote& note);
  // Notes none of whose pictures still waits for upload, oldest first, each
  // with the ids of its pictures the server has.
  Result<std::vector<PendingNote>> quick_notes_to_send(std::uint64_t limit);
  // Every stored note, whether or not its pictures are done.
  Result<std::uint64_t> waiting_quick_notes();
  // Deletes the notes the server saved, with their pictures; all or none.
  Done quick_notes_saved(std::span<const std::string> client_ids);
  // Pictures waiting for upload, in the order they were stored.
  Result<std::vector<QueuedNotePicture>> note_pictures_to_send(std::uint64_t limit);
  // The server took the picture (accepted) or refused it; either way its
  // bytes are dropped.
  Done note_picture_sent(std::string_view id, bool accepted);
  // Counts a failed upload of a waiting picture; the last allowed failure
  // refuses it. A settled picture is left as it is.
  Done note_picture_failed(std::string_view id);

  // --- Day summary (today.cpp) --------------------------------------------

  // The summary of everything recorded from since (the start of today) on,
  // with the approver's decisions and coding-agent time applied.
  Result<Today> today(std::int64_t since, const TodayOptions& options);

 private:
  friend struct StoreProbe;

  explicit Store(Connection db) : db_(std::move(db)) {}

  Result<std::optional<std::string>> meta_text(std::string_view key);
  Done set_meta_text(std::string_view key, std::string_view text);

  // A minute row is keyed by the minute alone. When work starts again
  // within the minute a session ended in, the new session's row would
  // replace the ended one's; while that one waits to be sent it is kept
  // aside instead, under the meta key "heldMinutes", and is sent and
  // counted with the waiting minutes until the server has it (queue.cpp).
  Result<std::vector<PendingMinute>> held_minutes();
  Done keep_held_minutes(const std::vector<PendingMinute>& held);
  // Before session_id's row of the minute is written.
  Done hold_other_sessions_minute(std::string_view session_id, std::int64_t minute_ms);
  // Drops the held minutes a batch the server accepted carried.
  Done release_held_minutes(const std::vector<PendingMinute>& sent);

  Connection db_;
  // Rows changed by save_progress since the connection opened.
  std::int64_t progress_changes_ = 0;
};

namespace detail {

// A UUID in its stored form, lower-case and hyphenated; a text that is no
// UUID is kept as it is.
std::string canonical_id(std::string_view id);

}  // namespace detail

}  // namespace quorvane_lib::store
