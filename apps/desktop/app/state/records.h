#pragma once
// The records the application state keeps of its own: the signed-in account,
// the person's project picks, what waits to be sent, and the small values the
// status view shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/api/records.h"
#include "tracker-core/json_fwd.h"

namespace quorvane_lib::store {
class Store;
}

namespace quorvane_lib::state {

namespace json = tracker_core::json;

// The signed-in user, kept under the meta key "account". Reading needs
// "user" and "needsConsent"; the others read as none when missing.
struct Account {
  api::User user;
  std::optional<api::Team> team;
  std::optional<std::string> approver;
  bool needs_consent = false;
  std::optional<std::string> dashboard_url;

  friend bool operator==(const Account&, const Account&) = default;
};

bool read_json(json::Value v, Account& out, std::string& err);
// Every key is written, a missing value as null.
void to_json(json::Out& out, const Account& account);

// The person's recent project picks, kept under "projectPicks".
struct Picks {
  static constexpr std::size_t MAX_RECENT = 15;

  std::optional<std::string> last;  // none after a pick of no project
  std::vector<std::string> recent;  // most recent first, each once

  // A pick of a project puts it first; a pick of none only clears "last".
  void pick(const std::optional<std::string>& project_id);

  friend bool operator==(const Picks&, const Picks&) = default;
};

bool read_json(json::Value v, Picks& out, std::string& err);
void to_json(json::Out& out, const Picks& picks);

// A plan hold that has just ended.
struct BackOnPlan {
  std::string kind;
  std::optional<std::int64_t> from_ms;
  std::int64_t to_ms = 0;

  friend bool operator==(const BackOnPlan&, const BackOnPlan&) = default;
};

void to_json(json::Out& out, const BackOnPlan& back);

inline constexpr std::string_view DISK_PROBLEM =
    "Some of your time couldn't be saved on this PC (is the disk full?). Free some space and open Quorvane again; "
    "your manager can fix any missing hours.";

// What waits to be sent and how sending goes; never stored.
struct SyncInfo {
  std::optional<std::int64_t> last_synced_ms;  // a pass last got an answer
  std::optional<std::int64_t> last_sent_ms;    // records were last accepted
  std::uint32_t waiting_minutes = 0;
  std::optional<std::int64_t> oldest_waiting_ms;
  std::uint32_t waiting_notes = 0;
  bool all_sent = true;
  std::optional<std::string> problem;  // in words for the person
  std::optional<std::string> problem_kind;
  std::optional<BackOnPlan> back;
  std::optional<std::int64_t> offline_since_ms;
  // A local save of work records failed during this run. It stays set until
  // the program exits: "allSent" is then always false.
  bool save_failed = false;

  // Recounts what waits from the store; a failed count gives 0, none or
  // "not all sent". The caller holds the store and sync-information locks.
  void count_waiting(store::Store& store);
  // A failed save of work records: the disk problem, for the rest of the run.
  void note_save_failed();

  friend bool operator==(const SyncInfo&, const SyncInfo&) = default;
};

// Keys in this order: "lastSyncedMs", "lastSentMs", "waitingMinutes",
// "oldestWaitingMs", "waitingNotes", "allSent", "problem", "problemKind",
// "back", "offlineSinceMs"; save_failed is not written.
void to_json(json::Out& out, const SyncInfo& info);

// The hint shown after the main window was closed during work.
enum class CloseHint : std::uint8_t { Note, Ask };
std::string_view to_text(CloseHint hint);

// The coding agent or web AI site the tracker saw last.
struct LastAgent {
  std::string id;
  std::int64_t seen_ms = 0;

  friend bool operator==(const LastAgent&, const LastAgent&) = default;
};

// The day summary's worked seconds, kept while nothing changes.
struct TodayCache {
  std::int64_t day_start_ms = 0;
  std::int64_t change_count = 0;
  std::uint32_t worked_seconds = 0;

  friend bool operator==(const TodayCache&, const TodayCache&) = default;
};

}  // namespace quorvane_lib::state
