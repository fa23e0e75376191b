#pragma once
// Installing an update: the tools the updates run with, the rules that say
// whether the moment to install has come (and the retry waits after an
// install that did not take), the install itself and its relaunch, the
// check the task, the page and the quit share, and the install at quit.
//
// Nothing installs while work is open, while a quit is under way (the quit
// installs by itself) or once power-off has begun. launch holds the engine
// lock from its open-work test until the install has returned, so work
// cannot start during an install.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/desktop/app/updates/updater.h"
#include "apps/desktop/app/updates/updates.h"

namespace quorvane_lib {
class ShellPort;
}
namespace quorvane_lib::state {
class AppState;
}  // namespace quorvane_lib::state

namespace quorvane_lib::updates {

inline constexpr std::chrono::seconds CHECK_TIMEOUT{30};
inline constexpr std::chrono::seconds QUIT_CHECK_TIMEOUT{5};

// --- What the updates run with ------------------------------------------------

struct Tools {
  std::shared_ptr<Updater> updater;
  // The updater settings' "pubkey": Base64 of the minisign public key that
  // packages must be signed with. None: nothing installs.
  std::optional<std::string> update_key;
  // Whether the system has announced power-off; none: never asked.
  std::function<bool()> power_off_announced;
};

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
// offered. Returns when done.
void install_on_quit(ShellPort& shell, state::AppState& app, const Tools& tools);

// The update context over the whole state; a change publishes the state to
// the page.
Context publishing_context(ShellPort& shell, state::AppState& app);

}  // namespace quorvane_lib::updates
