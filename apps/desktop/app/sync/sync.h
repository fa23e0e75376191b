#pragma once
// The sync task: moves what the store holds to the service in batches,
// applies every answer to the application state, shows the service's
// notices, uploads note pictures and screenshots once a batch got through,
// and ends each pass by pruning, recounting and publishing.
//
// One task runs passes for the life of the process: one at start, then when
// sync_wake is set, and at the latest 60 s (work open) or 300 s (no work
// open) after the previous pass. A pass never fails: every failure ends up in
// the sync information or the log, and the next pass starts from the
// database as it stands.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/app/api/errors.h"
#include "apps/desktop/app/shell_port.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/store/store.h"
#include "tracker-core/threads.h"

namespace quorvane_lib::sync {

// Between passes: at the latest this long after a pass's end.
inline constexpr std::chrono::milliseconds WORKING_GAP{60'000};
inline constexpr std::chrono::milliseconds IDLE_GAP{300'000};

// Minutes read for one batch.
inline constexpr std::uint64_t BATCH_MINUTES = 1000;
// Uploads are read this many at a time.
inline constexpr std::uint64_t UPLOADS_AT_ONCE = 5;

// Rows sent and pruned after this age; screenshots kept unsent at most this long.
inline constexpr std::int64_t PRUNE_AFTER_MS = 172'800'000;
inline constexpr std::int64_t SCREENSHOTS_KEPT_MS = 2'592'000'000;

inline constexpr std::string_view CONSENT_PROBLEM = "Waiting for you to agree to the updated privacy notice.";
// While the keyring keeps the sign-in from the pass.
inline constexpr std::string_view KEYRING_LOCKED_PROBLEM =
    "Your keyring is locked, so Quorvane can't send your time. It's saved on this PC and goes out once you unlock "
    "the keyring.";
inline constexpr std::string_view KEYRING_UNREADABLE_PROBLEM =
    "Quorvane can't reach the keyring that keeps your sign-in, so your time isn't sent. It's saved on this PC and "
    "goes out once the keyring answers again.";

// What a pass needs of the work actions and the quick-note window, which
// the set-up step supplies. An empty function does nothing.
struct Hooks {
  std::function<void()> publish;      // tells the page and the tray about a change
  std::function<void()> end_work;     // ends open work, if any, as the person would
  std::function<void()> forget_note;  // the note window drops its note
};

// Everything a pass works with.
struct Sync {
  std::shared_ptr<state::AppState> app;
  ShellPort& shell;
  Hooks hooks;
};

// Spawns the sync task. It runs until the returned thread is asked to stop
// (which also wakes it) or the process exits.
std::jthread start(Sync sync);

// The task's loop on the calling thread, until stop is requested: a pass,
// then a wait for sync_wake or the gap.
void run_task(Sync& sync, tracker_core::threads::Pause& pause, std::stop_token stop);

// One sync pass. A keyring that holds no device token while an account is
// shown signs the person out, their records kept; one that cannot be read
// (locked, or no keyring service) sends nothing and signs nobody out, and the
// person who sees an account reads why in the problem line.
void run_once(Sync& sync);

// A pass on a thread of its own, for callers that wait for it only until a
// bound: a pass still running then goes on by itself and ends as any pass
// does.
class PassAside {
 public:
  // Whether the pass has ended by the deadline.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  bool ended();

 private:
  friend std::shared_ptr<PassAside> run_aside(Sync sync, std::string_view thread_name);
  void end();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

// Starts one pass on a thread with that name. None when no thread could be
// started (logged).
std::shared_ptr<PassAside> run_aside(Sync sync, std::string_view thread_name);

// The text put in "problem" for a failed call.
std::string problem_text(const api::ApiError& error);

// Shows and consumes the notices of the last answer.
void show_notices(Sync& sync);

// The ids of the requests the person asked for that still wait for an
// answer, in list order.
std::vector<std::string> asked_and_waiting(const std::vector<store::RequestView>& requests);

// The body of the notification that follows the last three of n notices.
std::string more_notices_text(std::size_t n);

}  // namespace quorvane_lib::sync
