#pragma once
// The driving side of updating: the one background task that checks for an
// offer, downloads and keeps the package and installs it at a good moment.
// The rules for that moment and the install itself are in install.h, the
// set-up at launch in set_up.h.
//
// Start-up calls start_task once. The work state drives the task through
// the times and flags of AppState::updates (and task_wake); the page's
// update_now and check_for_updates and the quit path reach it through the
// functions of install.h.
//
// The task reads and drives the whole application state, so it sits above
// it in a folder of its own, while the rest of the updates (updates/: the
// part the state holds, the plan, the updater) sit below it; both share the
// namespace updates.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "apps/desktop/app/updates/task/install.h"
#include "apps/desktop/app/updates/task/set_up.h"
#include "apps/desktop/app/updates/updater.h"

namespace quorvane_lib {
class ShellPort;
}
namespace tracker_core::threads {
class Pause;
}  // namespace tracker_core::threads
namespace quorvane_lib::state {
class AppState;
}  // namespace quorvane_lib::state

namespace quorvane_lib::updates {

// --- Time rules ---------------------------------------------------------------

// Failed checks in a row are followed by these waits; the fifth and every
// later one by the last.
inline constexpr std::chrono::seconds CHECK_BACKOFF[] = {std::chrono::seconds(10), std::chrono::seconds(30),
                                                          std::chrono::seconds(120), std::chrono::seconds(600),
                                                          std::chrono::seconds(1800)};
inline constexpr std::chrono::seconds CHECK_RHYTHM{21600};  // after a successful check
inline constexpr std::chrono::seconds CHECK_TIMEOUT_FROM_BEFORE{8};  // a package from an earlier run waits
inline constexpr std::chrono::seconds OFFER_LIFETIME{120};
inline constexpr std::chrono::seconds LONGEST_WAIT{60};  // so a machine that slept is noticed
inline constexpr std::chrono::seconds SHORTEST_WAIT{1};
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{600};
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{250};
inline constexpr std::chrono::seconds INSTALL_NOTICE{5};
inline constexpr std::int64_t NOTICE_SLEEP_MS = 10000;  // wall clock ahead of the monotonic one: it slept
inline constexpr std::chrono::seconds INSTALL_RETRY{1800};

inline constexpr std::string_view INSTALL_FAILED_TEXT =
    "The update couldn't install just now. It tries again later; the app works as before.";


// --- The task -----------------------------------------------------------------------

// The update task of one process. Each turn checks when due or asked,
// downloads and keeps a new package and installs when the rules allow; the
// gap after it lasts until a wake or the next due check (1 to 60 s). While
// a quit is under way a turn does nothing. The pause also lets the install
// notice's time pass.
class Task {
 public:
  Task(ShellPort& shell, std::shared_ptr<state::AppState> app, Tools tools, tracker_core::threads::Pause& pause);

  void turn();
  // What is left of the wait after a turn: none when asked to act now.
  std::chrono::nanoseconds gap() const;

 private:
  std::int64_t mono_ns() const;
  bool check_due() const;
  void refresh(bool from_before);
  void failed();
  void succeeded(std::optional<Offer> offer);
  enum class Fetched : std::uint8_t { Kept, Failed, CantRun };
  Fetched download(const Offer& offer, bool from_before);
  void install(bool notice);

  ShellPort& shell_;
  std::shared_ptr<state::AppState> app_;
  Tools tools_;
  tracker_core::threads::Pause& pause_;

  std::int64_t next_check_ns_;
  bool succeeded_once_ = false;
  std::int64_t last_check_ms_ = 0;
  std::uint32_t failures_ = 0;
  std::optional<Offer> offer_;
  std::int64_t offer_at_ns_ = 0;
  std::int64_t install_not_before_ns_;
  std::uint32_t let_go_count_ = 0;
  std::optional<Offer> refused_;  // the last offer whose package failed the signature check
};

// What start-up calls once, in the set-up step after the sync task: runs
// set_up and starts the update task on a thread of its own. A quit that
// goes through asks it to stop (through the thread's stop source, a stop
// wakes it); dropping the returned thread stops it too and waits for the
// turn under way.
//
//   running.update_tools = {
//       .updater = std::make_shared<updates::PlatformUpdater>(app->api, shell, app->version),
//       .update_key = std::string(context::updater().pubkey),
//       .power_off_announced = {}};
//   running.updates = updates::start_task(shell, app, running.update_tools,
//       updates::folders_from_environment(context::identity().identifier));
//
// The quit tasks and the update commands are given the same tools
// (install_on_quit, check). A restart after an install asks the shell to
// exit; the new version starts when the process then ends through std::exit
// or a return from main.
[[nodiscard]] std::jthread start_task(ShellPort& shell, std::shared_ptr<state::AppState> app, Tools tools,
                                     const Folders& folders);

}  // namespace quorvane_lib::updates
