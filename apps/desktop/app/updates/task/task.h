#pragma once
// The driving side of updating: the set-up at launch, the one background
// task that checks for an offer, downloads and keeps the package and
// installs it at a good moment, the check the task, the page and the quit
// share, the rule that says whether that moment has come, the install
// itself and the install at quit.
//
// Start-up calls start_task once. The work state drives the task through
// the times and flags of AppState::updates (and task_wake); the page's
// update_now and check_for_updates and the quit path reach it through the
// functions below.
//
// Nothing installs while work is open, while a quit is under way (the quit
// installs by itself) or once power-off has begun. launch holds the engine
// lock from its open-work test until the install has returned, so work
// cannot start during an install.
//
// The task reads and drives the whole application state, so it sits above
// it in a folder of its own, while the rest of the updates (updates/: the
// part the state holds, the plan, the updater) sit below it; both share the
// namespace updates.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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
inline constexpr std::chrono::seconds CHECK_TIMEOUT{30};
inline constexpr std::chrono::seconds CHECK_TIMEOUT_FROM_BEFORE{8};  // a package from an earlier run waits
inline constexpr std::chrono::seconds QUIT_CHECK_TIMEOUT{5};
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

// --- What the updates run with ------------------------------------------------

struct Tools {
  std::shared_ptr<Updater> updater;
  // The updater settings' "pubkey": Base64 of the minisign public key that
  // packages must be signed with. None: nothing installs.
  std::optional<std::string> update_key;
  // Whether the system has announced power-off; none: never asked.
  std::function<bool()> power_off_announced;
};

// The tools of the running program, set by start_task; check,
// install_on_quit and the update commands use them.
void set_tools(Tools tools);
Tools tools();

// --- Install rules --------------------------------------------------------------

// Which conditions held when installing was allowed.
struct InstallReasons {
  bool work_just_ended = false;   // work ended at most 15 minutes ago
  bool kept_before_wake = false;  // a start or wake at most 3 minutes ago, and the package is older
  bool asked = false;             // the person asked at most 15 minutes ago
  bool waited_long = false;       // an update has waited more than 3 days under this version
  bool retry_wait = false;        // an install of this package did not take, and its retry wait runs

  friend bool operator==(const InstallReasons&, const InstallReasons&) = default;
};

// How long after the last try an install that did not take waits, by the
// number of tries.
std::int64_t install_retry_wait_ms(std::uint32_t count);

// Whether installing the ready package may happen now, and why; none: not
// now. Never when nothing is ready, a quit is under way, work is open or
// power-off began; the person's asking overrides the retry wait. Only reads.
std::optional<InstallReasons> installs(state::AppState& app);

enum class LaunchOutcome : std::uint8_t {
  Nothing,   // nothing started: another launch runs, no or another package, no key, work open, power-off
  Failed,    // the install was started and failed; the attempt record is as it was
  Unusable,  // the package can't be read or doesn't verify
  CantRun,   // the package verifies but can never run on this system: it is let go for its offer
  Installed,
};

enum class Restart : std::uint8_t { No, Yes };

// Installs the ready package when it is the offer's version and verifies
// under the update key; restarts the program afterwards when asked.
LaunchOutcome launch(ShellPort& shell, state::AppState& app, const Tools& tools, const Offer& offer, Restart restart);

// Why the offer's package can never run here, once a download or an install
// found so; none for any other offer.
std::optional<std::string> cant_run(state::AppState& app, const Offer& offer);

// Lets the offer's package go for good, with why it can't run here: logged
// once, shown as a download that failed, and never fetched again while the
// service offers it. Publishes when the download's status changed.
void let_go_for_good(ShellPort& shell, state::AppState& app, const Offer& offer, std::string reason);

// One check for an offer, logged when it fails.
std::expected<std::optional<Offer>, CheckError> check(const Tools& tools, std::chrono::milliseconds timeout);

// At quit: installs the ready package, without a restart, when a fresh
// check still offers that very package; withdraws it when nothing is
// offered. Returns when done. The second form uses the tools of set_tools.
void install_on_quit(ShellPort& shell, state::AppState& app, const Tools& tools);
void install_on_quit(ShellPort& shell, state::AppState& app);

// --- Set-up and the task -----------------------------------------------------------

// Where packages may be kept: the application's cache folder, else its data
// folder (with the reason when there is none).
struct Folders {
  std::expected<std::filesystem::path, std::string> cache;
  std::expected<std::filesystem::path, std::string> data;
};

// The cache folder "$XDG_CACHE_HOME/<identifier>" (else under
// "$HOME/.cache") and the data folder "$XDG_DATA_HOME/<identifier>" (else
// under "$HOME/.local/share").
Folders folders_from_environment(std::string_view identifier);

// The set-up at launch: notes the start as a wake, forgets an install that
// took, restores a kept package newer than the running version, chooses
// the keep folder, and lets a package from before install at once when the
// rules allow it. Publishes nothing.
void set_up(state::AppState& app, const Folders& folders);

// The update task of one process. Each turn checks when due or asked,
// downloads and keeps a new package and installs when the rules allow; the
// gap after it lasts until a wake or the next due check (1 to 60 s). The
// pause also lets the install notice's time pass.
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

// What start-up calls once, in the set-up step after the sync task: keeps
// the tools for the whole process (set_tools), runs set_up and starts the
// update task on a thread of its own. Dropping the returned thread stops the
// task (a stop wakes it) and waits for the turn under way.
//
//   running.updates = updates::start_task(shell, app,
//       {.updater = std::make_shared<updates::PlatformUpdater>(app->api, shell, app->version),
//        .update_key = std::string(context::updater().pubkey),
//        .power_off_announced = {}},
//       updates::folders_from_environment(context::identity().identifier));
//
// The quit tasks install with install_on_quit(shell, app). A restart after
// an install asks the shell to exit; the new version starts when the
// process then ends through std::exit or a return from main.
[[nodiscard]] std::jthread start_task(ShellPort& shell, std::shared_ptr<state::AppState> app, Tools tools,
                                     const Folders& folders);

}  // namespace quorvane_lib::updates
