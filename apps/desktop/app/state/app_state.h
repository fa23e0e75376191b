#pragma once
// The one shared state of the running program. Built once by load at start,
// shared (std::shared_ptr) by the shell's commands, tray, menus and hot keys,
// the tracker thread, the sync task and the update task, and kept until the
// process exits.
//
// Each part sits behind a lock of its own (Guarded, base/lock_order.h),
// except the server clock offset (atomic) and the parts that carry their own
// synchronisation (full_answer, updates, plans, notes, wake, sync_wake).
// Where locks nest the order is engine, store, sync information; the whole
// order is Rank in base/lock_order.h and is checked per thread in debug
// builds and tests. Readers copy what they need and release the lock; no
// lock is held across a network call or a screen capture.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/app/api/api.h"
#include "apps/desktop/app/api/records.h"
#include "apps/desktop/app/base/lock_order.h"
#include "apps/desktop/app/notes/notes.h"
#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/state/answered.h"
#include "apps/desktop/app/state/full_answer.h"
#include "apps/desktop/app/state/plans.h"
#include "apps/desktop/app/state/records.h"
#include "apps/desktop/app/store/store.h"
#include "apps/desktop/app/updates/updates.h"
#include "tracker-core/clock.h"
#include "tracker-core/engine.h"
#include "tracker-core/ids.h"
#include "tracker-core/threads.h"
#include "tracker-macos/mac_impl/skips.h"

namespace quorvane_lib::state {

// What the shell gives load.
struct LoadSetup {
  std::filesystem::path data_folder;  // the per-user data folder; empty: none was found
  std::string version;                // the application's version
  std::string device_name;            // the computer's name
  // Wall clock (and the engine's); the system's (api::system_now_ms) when none.
  const tracker_core::Clock* clock = nullptr;
  tracker_core::IdSource* ids = nullptr;  // random ids when none
  std::optional<api::ApiConfig> api;      // from the environment when none
};

struct LoadError {
  std::string text;
};

struct Status;  // status.h

// Who a status is built for. The tray reads no permissions, and each is a
// question to the system (the accessibility switch one over the session
// bus), so a status for the tray alone leaves them unread.
enum class StatusFor : bool { Page, TrayAlone };

class AppState {
 public:
  static constexpr std::string_view DB_FILE = "tracker.db";

  // Creates the data folder (private to the user) and "tracker.db" in it,
  // reads the stored state and the open work, builds the engine and ends
  // work that was left open too long. Fails when the folder cannot be made,
  // the database cannot be opened or read, or the open work cannot be read;
  // a stored value that does not parse takes its default.
  static std::expected<std::shared_ptr<AppState>, LoadError> load(const LoadSetup& setup);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // --- Parts, in declaration order -------------------------------------
  base::Guarded<tracker_core::Engine> engine;
  base::Guarded<store::Store> store;
  base::Guarded<std::optional<Account>> account{base::Rank::Account};
  base::Guarded<SyncInfo> sync_info{base::Rank::SyncInfo};
  base::Guarded<std::optional<tracker_core::State>> current_state{base::Rank::CurrentState};
  // Server clock minus local clock; relaxed loads and stores.
  std::atomic<std::int64_t> clock_offset_ms{0};
  const api::Api api;
  tracker_core::threads::Wake sync_wake;
  FullAnswer full_answer;
  const std::string device_name;
  // The update task's part; its status is the page's "update".
  updates::Updates updates;
  const std::string version;
  base::Guarded<std::vector<api::ProjectOption>> projects{base::Rank::Projects};  // in server order
  base::Guarded<std::vector<api::TaskOption>> tasks{base::Rank::Tasks};
  base::Guarded<std::vector<api::Notice>> notices{base::Rank::Notices};  // of the last answer
  base::Guarded<Picks> picks{base::Rank::Picks};
  base::Guarded<std::optional<std::string>> project_note{base::Rank::ProjectNote};  // the current project was dropped
  base::Guarded<std::optional<LastAgent>> last_agent{base::Rank::LastAgent};
  Plans plans;
  base::Guarded<std::optional<TodayCache>> today_cache{base::Rank::TodayCache};
  base::Guarded<Answered> answered{base::Rank::Answered};
  base::Guarded<std::optional<CloseHint>> close_hint{base::Rank::CloseHint};
  tracker_core::threads::Wake wake;  // the tracker thread waits on it between cycles
  base::Guarded<std::optional<std::string>> tolva{base::Rank::Tolva};  // compact JSON text, as the server sent it
  notes::Notes notes;
  base::Guarded<api::AiSeats> ai_seats{base::Rank::AiSeats};
  base::Guarded<std::optional<api::OwnerPlan>> owner_plan{base::Rank::OwnerPlan};
  base::Guarded<std::map<std::string, std::int64_t>> seats_later{base::Rank::SeatsLater};  // tool id -> epoch ms
  // Where the shell's hot keys are heard, as it found at start-up.
  std::atomic<HotKeyReach> hot_key_reach{HotKeyReach::Everywhere};
  // Why due screenshots were not taken: kept by the tracker's platform, read
  // by the status. Its own lock is taken with no other held.
  const std::shared_ptr<tracker_macos::mac_impl::skips::Record> screenshot_skips =
      std::make_shared<tracker_macos::mac_impl::skips::Record>();

  // --- Operations -------------------------------------------------------

  const tracker_core::Clock& clock() const { return *clock_; }
  // The wall clock plus the server clock offset.
  std::int64_t now_ms() const;

  // Stores the changes in one transaction, saves the open session's
  // progress and recounts what waits (only when there were changes). A
  // failed store sets the disk problem for the rest of the run. The caller
  // must not hold the engine lock.
  void record(std::span<const tracker_core::Change> changes);

  // Makes the state and the database agree with a server answer; see
  // apply_reply.cpp. Never fails: failed saves are logged.
  void apply_reply(std::optional<std::int64_t> clock_offset_ms, api::ServerStatus status);

  bool is_working();
  // The first offered project with that id.
  std::optional<api::ProjectOption> project(std::string_view id);
  // An offered task with that id under that project.
  bool has_task(std::string_view project_id, std::string_view task_id);
  // The company asks for a project and offers at least one.
  bool project_required();
  // The last pick while it is still offered.
  std::optional<std::string> last_project();
  // The offered projects, recently picked first, otherwise in server order.
  std::vector<api::ProjectOption> projects_by_recent_use();
  // Remembers a pick (none: no project) and stores the picks.
  void remember_pick(const std::optional<std::string>& project_id);
  // Free break time left today, ms; may be 0 or less.
  std::int64_t free_break_left_ms();
  // Requests of today and pending ones, newest first; empty on a failure.
  std::vector<store::RequestView> requests();
  // The day summary; on a failure an empty one marked unreadable.
  store::Today today();
  // The dashboard address: the account's, the stored one, or the build's.
  std::string website();
  // Whether the coding agents' logs may be read: wanted, signed in,
  // consent given and a sync has got an answer.
  bool reads_agent_logs(bool wanted);
  // The page's view of everything, built fresh; see status.cpp. Never fails;
  // changes nothing but today_cache. For the tray alone, the permissions
  // are left unread (all off).
  Status status(StatusFor for_whom = StatusFor::Page);

  // Keeps the auto-ended notice for the first session those changes ended
  // for that cause today; says whether it kept one.
  bool note_end(std::span<const tracker_core::Change> changes, notes::EndCause cause);
  void forget_auto_end();
  // The server signed this computer out; day_ended_ms: when that ended open
  // work.
  void signed_out_by_server(std::optional<std::int64_t> day_ended_ms);
  void forget_signed_out();

  // Sign-out: drops the account, recognition points and AI seats, deletes
  // their keys and (unless kept) the unsent screenshots. Projects, tasks,
  // picks, notices and the signed-out notice stay.
  enum class UnsentScreenshots { Forget, Keep };
  void forget_account(UnsentScreenshots screenshots = UnsentScreenshots::Forget);
  // Drops the projects, picks, project note and meeting notes. Tasks stay.
  void forget_projects();
  // Another user signed in: a new engine with the current settings and no
  // work open takes the old one's place, in one step under the engine lock.
  void reset_engine();
  void seat_answered(const std::string& tool_id, const std::string& answer);
  void ask_seat_later(const std::string& tool_id, std::int64_t at_ms);

 private:
  struct Parts;
  explicit AppState(Parts parts);

  const tracker_core::Clock* clock_;
  tracker_core::IdSource* ids_;
};

}  // namespace quorvane_lib::state
