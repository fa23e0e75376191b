#pragma once
// How a start of the program finds its place: it becomes the one running
// instance, or hands over to the one that runs (which shows its window), or
// first tries the new version an update left waiting, which then runs in
// its place. A start that finds the running instance quitting, or a new
// version being tried, waits for that to end and then takes its turn, so a
// launch in those moments neither ends with nothing running nor throws a
// good version away.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "apps/desktop/app/shell/single_instance.h"
#include "apps/desktop/app/updates/self_update.h"

namespace quorvane_lib::shell {

struct StartTurn {
  std::filesystem::path instance_folder;
  // The program's file, whose waiting new version is tried; none: nothing
  // is tried.
  std::optional<std::filesystem::path> program;
  updates::self_update::TrialWaits trial_waits = {};
  // How long a start waits for an instance that is quitting, or for a new
  // version being tried, before it gives up (or, finding no instance, runs
  // without trying it). A trial is ended well before.
  std::chrono::seconds patience = updates::self_update::NEW_VERSION_UP_WAIT +
                                  updates::self_update::NEW_VERSION_SETTLE_WAIT + std::chrono::seconds(60);
  // Between two looks while waiting.
  std::chrono::milliseconds gap{200};
  // Run after a new version failed, before this start goes on as the
  // program.
  std::function<void()> after_failed_trial = {};
  std::filesystem::path short_root = SingleInstance::SHORT_ROOT;
};

// The guard when this start is to run as the program (unguarded, with the
// reason logged, when the check itself failed); an exit code when this
// process is done: the running instance was asked to show itself (0), it
// couldn't be reached (1), or a new version ran in this one's place (its
// code).
std::variant<int, std::expected<SingleInstance, std::string>> take_turn(const StartTurn& turn);

}  // namespace quorvane_lib::shell
