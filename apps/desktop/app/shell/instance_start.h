#pragma once
// How a start of the program finds its place: it becomes the one running
// instance, or hands over to the one that runs (which shows its window), or
// first tries the new version an update left waiting, which then runs in
// its place. A start that finds the running instance quitting, or a new
// version being tried, waits for that to end and then takes its turn, so a
// launch in those moments neither ends with nothing running nor throws a
// good version away. One that finds the running instance still coming up
// waits for it to be up before it asks, so a program slow to start (on a
// busy computer) is not taken for a hung one.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/desktop/app/shell/single_instance.h"
#include "apps/desktop/app/updates/self_update.h"

namespace quorvane_lib::shell {

// What a start that ends without a window tells the person: the running
// instance didn't answer (a hung program, or one still quitting long after).
inline constexpr std::string_view NOT_ANSWERING =
    "Quorvane is already running but isn't answering, so its window can't be shown. Wait a moment and try "
    "again; if it still doesn't open, end Quorvane in your system monitor and start it again.";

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
  // How long a start waits for a running instance that says it is still
  // coming up to be up, before it asks it all the same: as long as a new
  // version may take to be up.
  std::chrono::seconds coming_up_wait = updates::self_update::NEW_VERSION_UP_WAIT;
  // Between two looks while waiting.
  std::chrono::milliseconds gap{200};
  // Run after a new version failed, before this start goes on as the
  // program.
  std::function<void()> after_failed_trial = {};
  std::filesystem::path short_root = SingleInstance::SHORT_ROOT;
  // How long each ask of the running instance waits for its answer.
  std::chrono::milliseconds answer_wait = SingleInstance::ANSWER_WAIT;
  // Tells the person why this start ends without a window (NOT_ANSWERING),
  // once the log has it.
  std::function<void(std::string_view)> tell = {};
};

// The guard when this start is to run as the program (unguarded, with the
// reason logged, when the check itself failed); an exit code when this
// process is done: the running instance was asked to show itself (0), it
// didn't answer (1, the person told), or a new version ran in this one's
// place (its code).
std::variant<int, std::expected<SingleInstance, std::string>> take_turn(const StartTurn& turn);

}  // namespace quorvane_lib::shell
